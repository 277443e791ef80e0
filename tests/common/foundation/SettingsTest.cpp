#include "common/foundation/Settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <cstdlib>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

#include "platform/Bundle.h"
#include "tests/support/TestResource.h"

namespace velmor {
namespace {

using testsupport::TempDir;
using testsupport::TestResource;

class SettingsTest : public ::testing::Test {
 protected:
  void writeSettings(const platform::PlistDict& values, unsigned mode = 0644) {
    ASSERT_TRUE(platform::PropertyList::writeFile(file_, platform::PlistValue(values), mode));
    ::chmod(file_.c_str(), mode);
  }
  std::string text(std::string_view key, std::string_view fallback = "built-in") {
    return Settings::shared().text(key, fallback);
  }

  TempDir dir_;
  std::string file_ = dir_.file("settings.plist");
  TestResource resource_{platform::PlistDict{{"VelmorSettingsFile", file_}}};
};

TEST_F(SettingsTest, ValuesFromTheFileElseTheDefault) {
  writeSettings({{"DatabaseKey", "0a1b2c3d"}, {"Number", 42}, {"List", platform::PlistArray{"x"}}, {"Empty", ""}});
  EXPECT_EQ(text("DatabaseKey"), "0a1b2c3d");
  EXPECT_EQ(text("Number"), "42");
  EXPECT_EQ(text("List"), "built-in");
  EXPECT_EQ(text("Empty"), "");
  EXPECT_EQ(text("Absent"), "built-in");
}

TEST_F(SettingsTest, ReadOnceUntilReloaded) {
  writeSettings({{"DatabaseKey", "first"}});
  EXPECT_EQ(text("DatabaseKey"), "first");
  writeSettings({{"DatabaseKey", "second"}});
  EXPECT_EQ(text("DatabaseKey"), "first");
  Settings::shared().reloadForTesting();
  EXPECT_EQ(text("DatabaseKey"), "second");
}

TEST_F(SettingsTest, UnusableFilesLeaveTheDefaults) {
  EXPECT_EQ(text("K"), "built-in");  // no file
  EXPECT_EQ(Settings::shared().text("K"), std::nullopt);

  const std::pair<const char*, std::string> cases[] = {
      {"malformed", "<plist><dict><key>K</key>"},
      {"array root", "<plist version=\"1.0\"><array><string>x</string></array></plist>"},
      {"empty", ""},
      {"deep", "<plist>" + std::string(200000, '<') + "</plist>"},
  };
  for (const auto& [name, bytes] : cases) {
    dir_.write("settings.plist", bytes);
    Settings::shared().reloadForTesting();
    EXPECT_EQ(text("K"), "built-in") << name;
  }
}

// Sets or unsets VELMOR_SETTINGS_FILE for a scope.
class ShippedSettingsVariable {
 public:
  explicit ShippedSettingsVariable(const char* value) {
    if (const char* old = std::getenv(kName)) saved_ = old;
    value ? ::setenv(kName, value, 1) : ::unsetenv(kName);
    Settings::shared().reloadForTesting();
  }
  ~ShippedSettingsVariable() {
    saved_ ? ::setenv(kName, saved_->c_str(), 1) : ::unsetenv(kName);
    Settings::shared().reloadForTesting();
  }

 private:
  static constexpr const char* kName = "VELMOR_SETTINGS_FILE";
  std::optional<std::string> saved_;
};

TEST(SettingsLayersTest, ShippedValuesComeFromTheBundleAndTheMachineFileOverridesThem) {
  TempDir dir;
  auto plist = [](const platform::PlistDict& values) { return platform::PropertyList::toXml(values); };
  const std::string site = dir.write("site.plist", plist({{"Shared", "site"}, {"SiteOnly", "s"}}));
  dir.write("bundle/Settings.plist", plist({{"Shared", "shipped"}, {"ShippedOnly", "b"}}));
  dir.write("bundle/Localizable.plist", plist({{"VelmorSettingsFile", site}}));
  const std::string variableFile = dir.write("variable.plist", plist({{"Shared", "variable"}, {"VariableOnly", "v"}}));
  ::setenv("VELMOR_BUNDLE_DIR", dir.file("bundle").c_str(), 1);
  platform::Bundle::main().reloadForTesting();
  {
    ShippedSettingsVariable unset(nullptr);
    EXPECT_EQ(Settings::shared().text("Shared"), "site");
    EXPECT_EQ(Settings::shared().text("SiteOnly"), "s");
    EXPECT_EQ(Settings::shared().text("ShippedOnly"), "b");
    EXPECT_EQ(Settings::shared().text("VariableOnly"), std::nullopt);
  }
  {
    // The variable names the shipped file in place of the bundle's.
    ShippedSettingsVariable variable(variableFile.c_str());
    EXPECT_EQ(Settings::shared().text("Shared"), "site");
    EXPECT_EQ(Settings::shared().text("VariableOnly"), "v");
    EXPECT_EQ(Settings::shared().text("ShippedOnly"), std::nullopt);
  }
  ::unsetenv("VELMOR_BUNDLE_DIR");
  platform::Bundle::main().reloadForTesting();
  Settings::shared().reloadForTesting();
}

TEST(SettingsLayersTest, TheShippedFileHoldsTheBuiltInKeys) {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  ShippedSettingsVariable variable((std::string(source) + "/resources/daemon/Settings.plist").c_str());
  TestResource resource(platform::PlistDict{});
  EXPECT_EQ(Settings::shared().text("DatabaseKey"), "7d3a9e1b");
  EXPECT_EQ(Settings::shared().text("ClientCertificatePassphrase"), "maple-ripple-sonar-quartz");
}

TEST(SettingsResourceTest, NoSettingsFileWithoutAnAbsolutePathInTheResource) {
  TempDir dir;
  dir.write("settings.plist", platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"K", "v"}})));
  // A relative path must not be read from whatever folder the process happens to be in.
  const std::string before = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.path());
  for (const char* path : {"", "settings.plist"}) {
    TestResource resource(platform::PlistDict{{"VelmorSettingsFile", path}});
    EXPECT_EQ(Settings::shared().text("K", "built-in"), "built-in") << path;
  }
  std::filesystem::current_path(before);
  TestResource noKey(platform::PlistDict{{"ApplicationFullName", "Velmor"}});
  EXPECT_EQ(Settings::shared().text("K", "built-in"), "built-in");
}

TEST_F(SettingsTest, RootRefusesAFileOthersCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership checks apply to a root process";
  const std::string target = dir_.file("real.plist");
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool trusted;
  } cases[] = {
      {"root 0600", [&] { writeSettings({{"K", "file"}}, 0600); }, true},
      {"root 0644", [&] { writeSettings({{"K", "file"}}, 0644); }, true},
      {"group-writable", [&] { writeSettings({{"K", "file"}}, 0664); }, false},
      {"world-writable", [&] { writeSettings({{"K", "file"}}, 0646); }, false},
      {"owned by another user",
       [&] {
         writeSettings({{"K", "file"}}, 0644);
         ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
       },
       false},
      {"symbolic link",
       [&] {
         ASSERT_TRUE(platform::PropertyList::writeFile(target, platform::PlistValue(platform::PlistDict{{"K", "file"}})));
         ::unlink(file_.c_str());
         ASSERT_EQ(::symlink(target.c_str(), file_.c_str()), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    ::unlink(file_.c_str());
    c.prepare();
    Settings::shared().reloadForTesting();
    EXPECT_EQ(Settings::shared().text("K", "built-in"), c.trusted ? "file" : "built-in") << c.name;
  }
}

}  // namespace
}  // namespace velmor
