// The monitor's resource names every file it shares with the application and the daemon exactly as they
// do: for one user and one account, each key the programs have in common resolves to the same path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace {

platform::PlistDict resource(const std::string& program) {
  const std::string path = std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/resources/" + program + "/Localizable.plist";
  return platform::PropertyList::readDictionary(path).value_or(platform::PlistDict{});
}

// A value as a path of the user "ann" (home /home/ann) and the account "ann@example.com": the tilde, a
// leading placeholder for the home, and a path relative to the home all mean the home.
std::string resolved(std::string value) {
  const std::string home = "/home/ann";
  if (value.starts_with("~/"))
    value = home + value.substr(1);
  else if (value.starts_with("%@/"))
    value = home + value.substr(2);
  else if (value.starts_with(".config/") || value.starts_with(".local/"))
    value = home + "/" + value;
  for (const std::string placeholder : {"%2$@", "%@"})
    for (auto at = value.find(placeholder); at != std::string::npos; at = value.find(placeholder))
      value.replace(at, placeholder.size(), "ann@example.com");
  return value;
}

TEST(MonitorResource, NamesEachSharedFileAsTheApplicationAndTheDaemonDo) {
  const auto monitor = resource("monitor");
  ASSERT_FALSE(monitor.empty());
  int shared = 0;
  for (const std::string other : {"app", "daemon"}) {
    const auto values = resource(other);
    ASSERT_FALSE(values.empty()) << other;
    for (const auto& [key, value] : monitor) {
      auto it = values.find(key);
      if (it == values.end() || !value.isString() || !it->second.isString()) continue;
      ++shared;
      EXPECT_EQ(resolved(value.stringValue()), resolved(it->second.stringValue())) << other << " " << key;
    }
  }
  // The comparison covers the files of the link, the schedules and the web access at least.
  EXPECT_GT(shared, 20);
}

}  // namespace

// The preference tabs' files, where the programs name them under keys of their own.
TEST(MonitorResource, NamesThePreferenceFilesAsTheOtherProgramsDoUnderTheirOwnKeys) {
  const auto monitor = resource("monitor");
  const auto app = resource("app");
  const auto daemon = resource("daemon");
  auto text = [](const platform::PlistDict& values, const std::string& key) {
    const auto it = values.find(key);
    return it == values.end() ? std::string("<missing " + key + ">") : resolved(it->second.stringValue());
  };
  const struct {
    const char* monitorKey;
    const platform::PlistDict* other;
    const char* otherKey;
  } pairs[] = {
      {"ProxySetting", &daemon, "ProxySetting"},
      {"SchedulerNotificationsDetailsInfoPath", &daemon, "NotificationDetailsFilePath"},
      {"SchedulerNotificationsDetailsInfoPath", &app, "NotificationDetailsFilePath"},
      {"ProxySetting", &app, "ProxySetting"},
      {"DaemonPreferenceFilePath", &daemon, "DeamonPreferencePath"},
      {"DaemonPreferenceFilePath", &app, "DeamonPreferencePath"},
      {"AppDefaultSettings", &daemon, "ApplicationUserDefault"},
      {"AppDefaultSettings", &app, "AppDefaultSettings"},
      {"CDPStateFilePath", &monitor, "CDPFilePath"},
      {"CDPFilePath", &daemon, "CDPFilePath"},
      {"MonitorUserDefaultsFile", &daemon, "MonitorUserDefaultsFile"},
      {"TimeMachineReferenceFilePath", &app, "TimeMachineBakcupFilePath"},
      {"ApplicationRootFolderPath", &daemon, "ApplicationRootFolderPath"},
      {"MonitorTimeMachineFileBackup", &app, "MonitorTimeMachineFileBackup"},
      {"AddRemoveFileToExclude", &app, "AddRemoveFileToExclude"},
      {"MainAppAddRemoveFileToExclude", &app, "MainAppAddRemoveFileToExclude"},
  };
  for (const auto& p : pairs) EXPECT_EQ(text(monitor, p.monitorKey), text(*p.other, p.otherKey)) << p.monitorKey;
  // The proxy controls write the file the readers read.
  EXPECT_EQ(platform::format(monitor.at("ProxySettingFilePath").stringValue(), std::string("setting.plist")),
            text(monitor, "ProxySetting"));
  // One list of fixed exclusions for the three programs, without the homes.
  auto list = [](const platform::PlistDict& values) {
    std::vector<std::string> out;
    if (auto it = values.find("DefaultSystemExclusions"); it != values.end() && it->second.asArray())
      for (const auto& v : *it->second.asArray()) out.push_back(v.stringValue());
    return out;
  };
  EXPECT_FALSE(list(monitor).empty());
  EXPECT_EQ(list(monitor), list(app));
  EXPECT_EQ(list(monitor), list(daemon));
  for (const std::string& path : list(monitor)) EXPECT_NE(path, "/home");
}
