// The person's login items as autostart entries: the first entry (in file-name order) whose display name
// matches goes, a link goes without its target, a switched-off entry is no item.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/LoginItems.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using platform::LoginItems;

std::string entry(const std::string& name, const std::string& extra = "") {
  return "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=/bin/true\n" + extra;
}

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (saved_)
      ::setenv(name_, saved_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

struct LoginItemCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> entries;  // file name -> content
  std::vector<std::string> names;
  std::set<std::string> left;
};

std::set<std::string> filesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.insert(item.path().filename().string());
  return names;
}

TEST(LoginItemsTest, RemovesOnlyTheFirstEntryOfTheMonitorsName) {
  const std::vector<std::string> monitor{"Velmor", "Velmor.app"};
  const std::vector<LoginItemCase> cases = {
      {"the plain name",
       {{"a.desktop", entry("Other")}, {"b.desktop", entry("Velmor")}},
       monitor,
       {"a.desktop"}},
      {"the name with .app", {{"m.desktop", entry("Velmor.app")}}, monitor, {}},
      {"only the first match, in file-name order",
       {{"z.desktop", entry("Velmor")}, {"c.desktop", entry("Velmor.app")}, {"k.desktop", entry("Velmor")}},
       monitor,
       {"k.desktop", "z.desktop"}},
      {"a switched-off entry is no item",
       {{"a.desktop", entry("Velmor", "Hidden=true\n")}, {"b.desktop", entry("Velmor")}},
       monitor,
       {"a.desktop"}},
      {"a localised or other group's name does not count",
       {{"a.desktop", "[Desktop Entry]\nName[de]=Velmor\nName=Other\n[Desktop Action x]\nName=Velmor\n"}},
       monitor,
       {"a.desktop"}},
      {"no name to look for removes nothing",
       {{"a.desktop", entry("Velmor")}, {"b.desktop", entry("")}},
       {},
       {"a.desktop", "b.desktop"}},
      {"only .desktop files are entries", {{"velmor.txt", entry("Velmor")}}, monitor, {"velmor.txt"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    testsupport::TempDir home;
    const ScopedVariable config("XDG_CONFIG_HOME", home.file("config"));
    for (const auto& [file, text] : item.entries) home.write("config/autostart/" + file, text);
    const bool expectRemoved = item.left.size() < item.entries.size();
    EXPECT_EQ(LoginItems::removeFirstNamed(item.names), expectRemoved);
    EXPECT_EQ(filesIn(home.file("config/autostart")), item.left);
  }
}

TEST(LoginItemsTest, FolderFollowsXdgConfigHomeElseHome) {
  testsupport::TempDir home;
  const ScopedVariable homeVariable("HOME", home.path());
  home.write("xdg/autostart/velmor.desktop", entry("Velmor"));
  home.write(".config/autostart/velmor.desktop", entry("Velmor"));
  {
    const ScopedVariable config("XDG_CONFIG_HOME", home.file("xdg"));
    EXPECT_EQ(LoginItems::folder(), home.file("xdg/autostart"));
    EXPECT_TRUE(LoginItems::removeFirstNamed({"Velmor"}));
    EXPECT_FALSE(fs::exists(home.file("xdg/autostart/velmor.desktop")));
    EXPECT_TRUE(fs::exists(home.file(".config/autostart/velmor.desktop")));
  }
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("relative")}) {
    const ScopedVariable config("XDG_CONFIG_HOME", value);
    EXPECT_EQ(LoginItems::folder(), home.file(".config/autostart"));
  }
  const ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_TRUE(LoginItems::removeFirstNamed({"Velmor"}));
  EXPECT_FALSE(fs::exists(home.file(".config/autostart/velmor.desktop")));
}

TEST(LoginItemsTest, ALinkGoesAndItsTargetStays) {
  testsupport::TempDir home;
  const ScopedVariable config("XDG_CONFIG_HOME", home.file("config"));
  const std::string target = home.write("elsewhere/velmor.desktop", entry("Velmor"));
  fs::create_directories(home.file("config/autostart"));
  fs::create_symlink(target, home.file("config/autostart/velmor.desktop"));
  EXPECT_TRUE(LoginItems::removeFirstNamed({"Velmor"}));
  EXPECT_FALSE(testsupport::TempDir::exists(home.file("config/autostart/velmor.desktop")));
  EXPECT_EQ(testsupport::TempDir::read(target), entry("Velmor"));
}

TEST(LoginItemsTest, MissingOrUnreadableFolderChangesNothing) {
  testsupport::TempDir home;
  const ScopedVariable config("XDG_CONFIG_HOME", home.file("config"));
  EXPECT_FALSE(LoginItems::removeFirstNamed({"Velmor"}));
  if (::geteuid() == 0) return;  // root reads any folder
  home.write("config/autostart/velmor.desktop", entry("Velmor"));
  ::chmod(home.file("config/autostart").c_str(), 0);
  EXPECT_FALSE(LoginItems::removeFirstNamed({"Velmor"}));
  ::chmod(home.file("config/autostart").c_str(), 0700);
  EXPECT_TRUE(fs::exists(home.file("config/autostart/velmor.desktop")));
}

}  // namespace

namespace {

TEST(LoginItemsAddTest, AnAddedItemIsFoundAndAHiddenOneSwitchesTheSystemEntryOff) {
  testsupport::TempDir dir;
  ScopedVariable config("XDG_CONFIG_HOME", dir.file("config"));
  // The folder is made when missing.
  ASSERT_TRUE(LoginItems::add("velmor-monitor.desktop", "VelmorMonitor", "/opt/Velmor Tools/Velmor$Monitor"));
  EXPECT_EQ(LoginItems::firstNamed({"VelmorMonitor"}), "velmor-monitor.desktop");
  const std::string text = testsupport::TempDir::read(dir.file("config/autostart/velmor-monitor.desktop"));
  // One quoted argument, its dollar escaped; TryExec= takes the plain path.
  EXPECT_NE(text.find("Exec=\"/opt/Velmor Tools/Velmor\\$Monitor\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("TryExec=/opt/Velmor Tools/Velmor$Monitor\n"), std::string::npos) << text;

  ASSERT_TRUE(LoginItems::hide("velmor-monitor.desktop", "VelmorMonitor", "/usr/lib/velmor/bin/VelmorMonitor"));
  EXPECT_EQ(LoginItems::firstNamed({"VelmorMonitor"}), std::nullopt);
  EXPECT_NE(testsupport::TempDir::read(dir.file("config/autostart/velmor-monitor.desktop")).find("Hidden=true\n"),
            std::string::npos);
  // Names that would start lines of their own, and file names outside the folder, are refused.
  EXPECT_FALSE(LoginItems::add("velmor-monitor.desktop", "Velmor\nExec=/bin/sh", "/bin/true"));
  EXPECT_FALSE(LoginItems::add("../evil.desktop", "VelmorMonitor", "/bin/true"));
}

}  // namespace
