// The daemon's start-up steps that touch the system: the console-user wait, the local-user table and the
// cutting of oversized logs.
#include "daemon/core/StartupSteps.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

// The probe and the sleeper are passed in, so the test records the waits instead of spending them.
// The wait asks first and sleeps only after an answer of no value.
TEST(StartupStepsTest, WaitsInFiveSecondStepsUntilAnyNameComesBack) {
  int asked = 0;
  std::vector<std::chrono::seconds> sleeps;
  const auto name = StartupSteps::waitForConsoleUserName(
      [&]() -> std::optional<std::string> {
        // The first two calls give no value and the third gives an empty string: three questions
        // with two sleeps of 5 seconds between them.
        return ++asked < 3 ? std::nullopt : std::optional<std::string>("");
      },
      [&](std::chrono::seconds step) { sleeps.push_back(step); });
  // The empty name ends the wait like any other.
  EXPECT_EQ(name, "");
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::seconds>{std::chrono::seconds(5), std::chrono::seconds(5)}));
}

// The input pairs run from name to home, but the table is keyed by home, so a lookup goes from a
// folder to its user. Of the seven entries only alice and bob remain.
TEST(StartupStepsTest, LocalUserTableSkipsSystemNamesAndUsersWithoutHome) {
  const auto table = StartupSteps::homeDirProfile({{"alice", "/home/alice"},
                                                   {"_service", "/var/empty"},
                                                   {"nobody", "/nonexistent"},
                                                   {"root", "/root"},
                                                   {"daemon", "/usr/sbin"},
                                                   {"nohome", ""},
                                                   {"bob", "/home/bob"}});
  EXPECT_EQ(table, (std::map<std::string, std::string>{{"/home/alice", "alice"}, {"/home/bob", "bob"}}));
}

// Each byte depends on its position, so a cut that kept the wrong part shows up in the comparison.
// In the 512001-byte log the last 51200 bytes start at offset 460801, which is a 'd', while the
// head starts with 'a'.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

// The limit itself still counts as small enough: 512000 bytes stay untouched, and one byte more
// leaves just the last 51200. The return value tells whether the file was cut.
TEST(StartupStepsTest, CutsALogOnlyAboveTheLimitToItsLastBytes) {
  testsupport::TempDir dir;
  const std::string atLimit = pattern(512000);
  const std::string above = pattern(512001);
  const auto kept = dir.write("kept.log", atLimit);
  const auto cut = dir.write("cut.log", above);

  EXPECT_FALSE(StartupSteps::truncateLog(kept));
  EXPECT_EQ(testsupport::TempDir::read(kept), atLimit);
  EXPECT_TRUE(StartupSteps::truncateLog(cut));
  EXPECT_EQ(testsupport::TempDir::read(cut), above.substr(above.size() - 51200));
}

TEST(StartupStepsTest, ALogOverFourGibibytesIsNotJudgedSmall) {
  testsupport::TempDir dir;
  const std::string path = dir.file("huge.log");
  const std::uint64_t size = (1ull << 32) + 100;  // a 32-bit count would see 100 bytes
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size) - 5), 0);  // sparse: no real disk use
    // Five bytes written at size - 5 bring the file to exactly the intended size and give its end
    // a mark to look for after the cut.
    ASSERT_EQ(::pwrite(fd, "tail!", 5, static_cast<off_t>(size) - 5), 5);
    ::close(fd);
  }
  EXPECT_TRUE(StartupSteps::truncateLog(path));
  EXPECT_EQ(std::filesystem::file_size(path), 51200u);
  const std::string text = testsupport::TempDir::read(path);
  EXPECT_EQ(text.substr(text.size() - 5), "tail!");
}

TEST(StartupStepsTest, NeverFollowsALinkAtTheLogPath) {
  testsupport::TempDir dir;
  // The target is well above the limit, so a cut made through the link would change it and fail
  // the comparison below.
  const std::string big = pattern(600000);
  const auto target = dir.write("target", big);
  std::filesystem::create_symlink(target, dir.file("link.log"));
  EXPECT_FALSE(StartupSteps::truncateLog(dir.file("link.log")));
  EXPECT_EQ(testsupport::TempDir::read(target), big);
  EXPECT_FALSE(StartupSteps::truncateLog(dir.file("missing.log")));
}

}  // namespace
}  // namespace velmor::daemon
