#include "platform/Bundle.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/TempDir.h"

namespace platform {
namespace {

constexpr const char* kResource =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>LogsFolder</key><string>/var/log/velmor</string>\n"
    "<key>UserFile</key><string>%@/.config/velmor/%@</string>\n"
    "<key>Port</key><integer>4000</integer>\n"
    "<key>List</key><array><string>x</string></array>\n"
    "<key>Mixed</key><array><string>%@/.cache</string><integer>3</integer><string>/var/log</string></array>\n"
    "</dict></plist>\n";

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override { point(dir.path()); }
  void TearDown() override {
    ::unsetenv("VELMOR_BUNDLE_DIR");
    Bundle::main().reloadForTesting();
  }
  static void point(const std::string& folder) {
    ::setenv("VELMOR_BUNDLE_DIR", folder.c_str(), 1);
    Bundle::main().reloadForTesting();
  }
  std::string canonical() const { return std::filesystem::canonical(dir.path()).string(); }
  testsupport::TempDir dir;
};

TEST_F(BundleTest, LooksUpKeysOfTheResource) {
  dir.write("Localizable.plist", kResource);
  const Bundle& bundle = Bundle::main();
  EXPECT_EQ(bundle.resourceDirectory(), canonical());
  EXPECT_EQ(bundle.localizedValue("LogsFolder"), "/var/log/velmor");
  EXPECT_EQ(bundle.localizedValue("UserFile"), "%@/.config/velmor/%@");
  EXPECT_EQ(bundle.localizedValue("Port"), "4000");
  EXPECT_EQ(bundle.localizedValue("List"), std::nullopt);
  EXPECT_EQ(bundle.localizedValue("NoSuchKey"), std::nullopt);
  EXPECT_EQ(bundle.localizedStrings("Mixed"), (std::vector<std::string>{"%@/.cache", "/var/log"}));
  EXPECT_EQ(bundle.localizedStrings("LogsFolder"), std::nullopt);
  EXPECT_EQ(bundle.localizedStrings("NoSuchKey"), std::nullopt);
  EXPECT_EQ(bundle.pathForResource("Localizable", "plist"), canonical() + "/Localizable.plist");
  EXPECT_EQ(bundle.pathForResource("Missing", "png"), "");
}

TEST_F(BundleTest, ResourceIsReadOnceUntilReloaded) {
  dir.write("Localizable.plist", kResource);
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), "/var/log/velmor");
  dir.write("Localizable.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LogsFolder</key><string>/tmp/x</string>"
            "</dict></plist>");
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), "/var/log/velmor");
  Bundle::main().reloadForTesting();
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), "/tmp/x");
}

TEST_F(BundleTest, MissingOrMalformedResourceActsAsEmpty) {
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), std::nullopt);

  const struct {
    const char* name;
    const char* content;
  } broken[] = {
      {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>LogsFolder</key><str"},
      {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
      {"not a plist", "LogsFolder = /var/log/velmor;"},
  };
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    dir.write("Localizable.plist", b.content);
    Bundle::main().reloadForTesting();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), std::nullopt);
    EXPECT_EQ(Bundle::main().localizedValue("Other"), std::nullopt);
    const std::string logged = testing::internal::GetCapturedStderr();
    // One clear line, not one per lookup.
    EXPECT_NE(logged.find("malformed"), std::string::npos) << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
  }
}

TEST_F(BundleTest, RootRefusesResourcesOthersCouldWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ownership rule applies to root processes";
  const std::string path = dir.write("Localizable.plist", kResource);

  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool trusted;
  };
  const Case cases[] = {
      {"root 0644", 0, 0644, true},
      {"group-writable", 0, 0664, false},
      {"world-writable", 0, 0646, false},
      {"owned by a user", 4321, 0644, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    Bundle::main().reloadForTesting();
    testing::internal::CaptureStderr();
    const auto value = Bundle::main().localizedValue("LogsFolder");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(value.has_value(), c.trusted);
    EXPECT_EQ(logged.empty(), c.trusted) << logged;
  }
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);

  // A symlink in place of the resource is not followed.
  testsupport::TempDir other;
  const std::string real = other.write("Localizable.plist", kResource);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
  Bundle::main().reloadForTesting();
  testing::internal::CaptureStderr();
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), std::nullopt);
  testing::internal::GetCapturedStderr();
}

TEST_F(BundleTest, RootIgnoresABundleFolderOthersCouldWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "the ownership rule applies to root processes";
  dir.write("Localizable.plist", kResource);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  point(dir.path());
  testing::internal::CaptureStderr();
  EXPECT_NE(Bundle::main().resourceDirectory(), canonical());
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), std::nullopt);
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("VELMOR_BUNDLE_DIR"), std::string::npos) << logged;

  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  point(dir.path());
  EXPECT_EQ(Bundle::main().resourceDirectory(), canonical());
  EXPECT_EQ(Bundle::main().localizedValue("LogsFolder"), "/var/log/velmor");
}

}  // namespace
}  // namespace platform
