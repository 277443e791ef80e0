// The packaging files the uninstall relies on: the polkit action that runs the script and only after an
// administrator's sign-in, the menu entry, and the monitor's autostart name the uninstaller looks for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <pugixml.hpp>
#include <string>

#include "platform/PlistValue.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbSession.h"

namespace {

using testsupport::TempDir;

std::string source(const std::string& path) {
  return std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/" + path;
}

std::string resourceValue(const std::string& key) {
  const auto plist =
      platform::PropertyList::parse(TempDir::read(source("resources/uninstaller/Localizable.plist")));
  const auto* dict = plist ? plist->asDict() : nullptr;
  if (!dict) return {};
  const auto found = dict->find(key);
  return found != dict->end() && found->second.asString() ? *found->second.asString() : std::string();
}

// The keys of a desktop entry's [Desktop Entry] group.
std::map<std::string, std::string> desktopEntry(const std::string& path) {
  std::map<std::string, std::string> keys;
  const std::string text = TempDir::read(path);
  bool inEntry = false;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[')
      inEntry = line == "[Desktop Entry]";
    else if (const auto equals = line.find('='); inEntry && equals != std::string::npos)
      keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

TEST(PackagingTest, ThePolicyAsksAnAdministratorBeforeRunningTheInstalledScript) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_file(source("packaging/com.velmor.uninstall.policy").c_str()));
  const auto actions = document.select_nodes("/policyconfig/action");
  ASSERT_EQ(actions.size(), 1u);
  const auto action = actions.first().node();
  EXPECT_STREQ(action.attribute("id").value(), "com.velmor.uninstall");
  EXPECT_STREQ(action.child_value("message"), "Authentication is required to remove Velmor");
  for (const char* key : {"allow_any", "allow_inactive", "allow_active"})
    EXPECT_STREQ(action.child("defaults").child_value(key), "auth_admin") << key;
  const auto annotation =
      action.find_child_by_attribute("annotate", "key", "org.freedesktop.policykit.exec.path");
  ASSERT_TRUE(annotation);
  EXPECT_EQ(std::string(annotation.child_value()), resourceValue("UninstallScriptPath"));
  EXPECT_EQ(resourceValue("UninstallScriptPath"), "/usr/lib/velmor/bin/velmor-uninstall");
  EXPECT_EQ(resourceValue("PrivilegeProgramPath"), "/usr/bin/pkexec");
}

TEST(PackagingTest, TheMenuEntryValidatesAndStartsTheUninstaller) {
  const auto entry = desktopEntry(source("packaging/velmor-uninstaller.desktop"));
  EXPECT_EQ(entry.at("Exec"), "/usr/lib/velmor/bin/VelmorUninstaller");
  EXPECT_EQ(entry.at("TryExec"), "/usr/lib/velmor/bin/VelmorUninstaller");
  const std::string validator = testsupport::XvfbSession::findProgram("desktop-file-validate");
  if (validator.empty()) GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  for (const char* file : {"packaging/velmor-uninstaller.desktop", "packaging/velmor-monitor.desktop"}) {
    platform::Process validate(validator, {source(file)});
    const auto result = validate.run();
    EXPECT_TRUE(result.succeeded()) << file << ": " << result.output << result.error;
  }
}

TEST(PackagingTest, TheMonitorsAutostartEntryCarriesTheNameTheUninstallerLooksFor) {
  const auto entry = desktopEntry(source("packaging/velmor-monitor.desktop"));
  EXPECT_EQ(entry.at("Name"), resourceValue("MonitorName"));
  EXPECT_FALSE(resourceValue("MonitorName").empty());
  // Another user's entry starts nothing once the program is gone.
  EXPECT_EQ(entry.at("TryExec"), "/usr/lib/velmor/bin/VelmorMonitor");
  EXPECT_EQ(entry.at("Exec"), "/usr/lib/velmor/bin/VelmorMonitor");
}

}  // namespace
