/*
 * Checks where a setting's value comes from: the machine's file named in the resource, then the
 * shipped file, which an environment variable can replace, and last the caller's default.
 * Settings::shared() is one object for the whole process and keeps what it has read, so a test
 * that changes a file or the variable has to call reloadForTesting() before the change shows. The
 * tests of a file's owner and mode need a root process and are skipped otherwise.
 */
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
  // The chmod after the write sets the mode exactly. A mode given when a file is created is
  // reduced by the process's umask, so a 0664 meant to be refused could end up as 0644 and be
  // accepted.
  void writeSettings(const platform::PlistDict& values, unsigned mode = 0644) {
    ASSERT_TRUE(platform::PropertyList::writeFile(file_, platform::PlistValue(values), mode));
    ::chmod(file_.c_str(), mode);
  }
  // No file in these tests holds the text "built-in", so getting it back shows that the lookup
  // found nothing.
  std::string text(std::string_view key, std::string_view fallback = "built-in") {
    return Settings::shared().text(key, fallback);
  }

  // The order of these three matters: the folder gives the path, and the resource names that path
  // as the settings file. The file itself does not exist until writeSettings is called.
  TempDir dir_;
  std::string file_ = dir_.file("settings.plist");
  TestResource resource_{platform::PlistDict{{"VelmorSettingsFile", file_}}};
};

TEST_F(SettingsTest, ValuesFromTheFileElseTheDefault) {
  // A number reads as its decimal text, here "42". An empty string is a value like another and
  // does not bring in the default, while a list has no text form and does.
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
  // The file already says "second", but a running process keeps the values it has until it is told
  // to reload.
  EXPECT_EQ(text("DatabaseKey"), "first");
  Settings::shared().reloadForTesting();
  EXPECT_EQ(text("DatabaseKey"), "second");
}

TEST_F(SettingsTest, UnusableFilesLeaveTheDefaults) {
  EXPECT_EQ(text("K"), "built-in");  // no file
  // Without a fallback the lookup gives nullopt, so a caller can tell a missing key from an empty
  // value.
  EXPECT_EQ(Settings::shared().text("K"), std::nullopt);

  // The malformed text breaks off right after the key K, and the array has a valid form but the
  // wrong root. The deep one holds 200,000 opening brackets and has to end in the default as well,
  // not in exhausted stack space.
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
    // Copied into a string, because the pointer from getenv may no longer be valid once setenv or
    // unsetenv has run.
    if (const char* old = std::getenv(kName)) saved_ = old;
    value ? ::setenv(kName, value, 1) : ::unsetenv(kName);
    Settings::shared().reloadForTesting();
  }
  ~ShippedSettingsVariable() {
    // The optional keeps a variable that was unset apart from one that was set to an empty text,
    // so each is restored as it was. The reload then drops the values read inside the scope.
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
  // "Shared" stands in all three files, so its value shows which one wins. Each of the other keys
  // stands in one file only and shows whether that file was read at all.
  const std::string site = dir.write("site.plist", plist({{"Shared", "site"}, {"SiteOnly", "s"}}));
  dir.write("bundle/Settings.plist", plist({{"Shared", "shipped"}, {"ShippedOnly", "b"}}));
  // The machine's file is reached through the bundle, whose resource holds its path.
  dir.write("bundle/Localizable.plist", plist({{"VelmorSettingsFile", site}}));
  const std::string variableFile = dir.write("variable.plist", plist({{"Shared", "variable"}, {"VariableOnly", "v"}}));
  ::setenv("VELMOR_BUNDLE_DIR", dir.file("bundle").c_str(), 1);
  // The bundle is reloaded ahead of the settings, since they take the machine file's path from it.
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
    // The machine's file outranks the file named by the variable just as it outranks the bundle's.
    EXPECT_EQ(Settings::shared().text("Shared"), "site");
    EXPECT_EQ(Settings::shared().text("VariableOnly"), "v");
    EXPECT_EQ(Settings::shared().text("ShippedOnly"), std::nullopt);
  }
  ::unsetenv("VELMOR_BUNDLE_DIR");
  // With the variable gone, the bundle and then the settings are read again, so that later tests
  // in this process do not see this test's values.
  platform::Bundle::main().reloadForTesting();
  Settings::shared().reloadForTesting();
}

// The built-in keys ship with the daemon's resource: the database key, which users' programs need too, in
// the file every program reads; the certificate passphrase, which only the daemon needs, in its own file
// alone.
TEST(SettingsLayersTest, TheShippedFilesHoldTheBuiltInKeysEachWhereItsReadersAre) {
  const char* source = std::getenv("VELMOR_TEST_SOURCE_DIR");
  // Stops here when the variable is missing; building a string from a null pointer below would be
  // undefined.
  ASSERT_NE(source, nullptr);
  const std::string resources = std::string(source) + "/resources/daemon/";
  ShippedSettingsVariable variable((resources + "Settings.plist").c_str());
  // An empty resource names no machine file, so the values below come from the shipped file alone.
  TestResource resource(platform::PlistDict{});
  EXPECT_EQ(Settings::shared().text("DatabaseKey"), "7d3a9e1b");
  EXPECT_EQ(Settings::shared().text("ClientCertificatePassphrase"), std::nullopt)
      << "the settings every program reads hold no secret of the daemon's";
  // Read directly and not through Settings, so the content is checked whichever user runs the
  // test.
  const auto secrets = platform::PropertyList::readDictionary(resources + "DaemonSettings.plist");
  ASSERT_TRUE(secrets);
  EXPECT_EQ(secrets->at("ClientCertificatePassphrase").stringValue(), "maple-ripple-sonar-quartz");
  EXPECT_EQ(secrets->count("DatabaseKey"), 0u);
}

// A root process takes the daemon's secrets from the bundle's own file only when no one but root can read
// or change it; any other such file is left out, and the shared and machine files still count.
TEST(SettingsLayersTest, TheDaemonsSecretsComeOnlyFromAFileOfRootsAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon's secrets are read by a root process only";
  TempDir dir;
  const std::string site =
      dir.write("site.plist", platform::PropertyList::toXml(platform::PlistDict{{"SiteOnly", "s"}}));
  TestResource resource(platform::PlistDict{{"VelmorSettingsFile", site}});
  // The lookup finds the daemon's file in the bundle folder, here the one belonging to the test
  // resource.
  const std::string secrets = resource.dir().file("bundle/DaemonSettings.plist");
  const std::string elsewhere = dir.file("elsewhere.plist");
  // The unlink gives each case a new file owned by this process. Writing over the old one could
  // keep the owner set by an earlier case, or go through a link to its target.
  const auto write = [](const std::string& path, unsigned mode) {
    ::unlink(path.c_str());
    ASSERT_TRUE(platform::PropertyList::writeFile(
        path, platform::PlistValue(platform::PlistDict{{"Secret", "kept"}}), mode));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const struct {
    const char* name;
    std::function<void()> prepare;
    bool read;
  } cases[] = {
      {"root 0600", [&] { write(secrets, 0600); }, true},
      {"root 0400", [&] { write(secrets, 0400); }, true},
      {"readable by the group", [&] { write(secrets, 0640); }, false},
      {"readable by everyone", [&] { write(secrets, 0644); }, false},
      {"another owner's",
       [&] {
         write(secrets, 0600);
         // The mode stays 0600, so the owner alone rules this file out.
         ASSERT_EQ(::chown(secrets.c_str(), 65534, 65534), 0);
       },
       false},
      {"a link to root's 0600 file",
       [&] {
         write(elsewhere, 0600);
         ::unlink(secrets.c_str());
         // The target would be accepted under its own path, so it is the link that is turned down.
         ASSERT_EQ(::symlink(elsewhere.c_str(), secrets.c_str()), 0);
       },
       false},
  };
  for (const auto& c : cases) {
    c.prepare();
    Settings::shared().reloadForTesting();
    EXPECT_EQ(Settings::shared().text("Secret"), c.read ? std::optional<std::string>("kept") : std::nullopt)
        << c.name;
    EXPECT_EQ(Settings::shared().text("SiteOnly"), "s") << c.name;
  }
}

TEST(SettingsResourceTest, NoSettingsFileWithoutAnAbsolutePathInTheResource) {
  TempDir dir;
  dir.write("settings.plist", platform::PropertyList::toXml(platform::PlistValue(platform::PlistDict{{"K", "v"}})));
  // A relative path must not be read from whatever folder the process happens to be in.
  const std::string before = std::filesystem::current_path().string();
  // From this folder the relative name leads to a file with K = "v", so a lookup that followed it
  // would give "v" and fail the check.
  std::filesystem::current_path(dir.path());
  for (const char* path : {"", "settings.plist"}) {
    TestResource resource(platform::PlistDict{{"VelmorSettingsFile", path}});
    EXPECT_EQ(Settings::shared().text("K", "built-in"), "built-in") << path;
  }
  // The working folder belongs to the whole process, so it is put back for the tests that follow.
  std::filesystem::current_path(before);
  TestResource noKey(platform::PlistDict{{"ApplicationFullName", "Velmor"}});
  EXPECT_EQ(Settings::shared().text("K", "built-in"), "built-in");
}

TEST_F(SettingsTest, RootRefusesAFileOthersCouldChange) {
  if (geteuid() != 0) GTEST_SKIP() << "ownership checks apply to a root process";
  const std::string target = dir_.file("real.plist");
  // Unlike the daemon's secrets, this file may be readable by everyone, so 0644 passes. What rules
  // a mode out is the write bit for others: 0664 has it for the group and 0646 for everyone else.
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
  // The unlink at the start of each round matters: a file rewritten in place could keep the owner
  // from the case before.
  for (const auto& c : cases) {
    ::unlink(file_.c_str());
    c.prepare();
    Settings::shared().reloadForTesting();
    EXPECT_EQ(Settings::shared().text("K", "built-in"), c.trusted ? "file" : "built-in") << c.name;
  }
}

}  // namespace
}  // namespace velmor
