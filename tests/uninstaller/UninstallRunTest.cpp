// The uninstall run: untrusted or missing programs are refused before anything runs; the script runs under
// the privilege program with no other argument; the login item goes, and the status is 0, only when it
// succeeded; every failure carries a message naming the step and the script's last error line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/UninstallRun.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using velmor::uninstaller::UninstallRun;

std::string standIn() {
  return std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) + "/tests/support/pkexec-standin";
}

enum class Script {
  Trusted,
  UserOwned,
  GroupWritableFolder,
  Missing,
  InWorldWritableNonSticky,
  InStickyRootFolder,
};

struct RunCase {
  const char* what;
  Script script;
  bool pkexecPresent;
  const char* answer;      // the stand-in's answer ("run" runs the script)
  int scriptStatus;        // what the script exits with when it runs
  int expectedStatus;
  bool expectRun;          // the stand-in was called
  bool expectItemRemoved;
  std::vector<std::string> messageParts;
};

class UninstallRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the trust checks need root-owned files";
    ::setenv("PKEXEC_STANDIN_RECORD", dir_.file("pkexec-calls").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("PKEXEC_STANDIN_RECORD");
    ::unsetenv("PKEXEC_STANDIN_ANSWER");
    ::unsetenv("UNINSTALL_TEST_STATUS");
  }

  // The script's path laid out as the case asks, inside the test folder (itself in the sticky /tmp).
  std::string layScript(Script kind) {
    const std::string folder = dir_.file("lib");
    const std::string path = folder + "/velmor-uninstall";
    if (kind == Script::Missing) return path;
    dir_.write("lib/velmor-uninstall",
               "#!/bin/sh\necho \"$@\" >\"$(dirname \"$0\")/ran\"\necho 'first trouble' >&2\n"
               "echo 'removing the unit failed' >&2\nexit \"${UNINSTALL_TEST_STATUS:-0}\"\n");
    ::chmod(path.c_str(), 0755);
    ::chmod(dir_.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    if (kind == Script::UserOwned) {
      EXPECT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
    if (kind == Script::GroupWritableFolder) ::chmod(folder.c_str(), 0775);
    if (kind == Script::InWorldWritableNonSticky) ::chmod(dir_.path().c_str(), 0777);
    if (kind == Script::InStickyRootFolder) ::chmod(dir_.path().c_str(), 01777);
    return path;
  }

  TempDir dir_;
};

TEST_F(UninstallRunTest, ChecksRunsAndReportsEachOutcome) {
  const std::vector<RunCase> cases = {
      {"success", Script::Trusted, true, "run", 0, 0, true, true, {}},
      {"the script fails", Script::Trusted, true, "run", 1, 1, true, false,
       {"the uninstall script ended with status 1", "\nremoving the unit failed"}},
      {"authentication dismissed", Script::Trusted, true, "126", 0, 1, true, false,
       {"authentication was dismissed", "answer 126"}},
      {"not authorised", Script::Trusted, true, "127", 0, 1, true, false,
       {"not authorised, or no authentication agent", "answer 127"}},
      {"script owned by a user", Script::UserOwned, true, "run", 0, 1, false, false,
       {"the uninstall script", "cannot be trusted"}},
      {"group-writable folder above the script", Script::GroupWritableFolder, true, "run", 0, 1, false, false,
       {"the uninstall script", "cannot be trusted"}},
      {"others may write a folder above it", Script::InWorldWritableNonSticky, true, "run", 0, 1, false,
       false,
       {"cannot be trusted"}},
      {"a sticky root-owned folder above it", Script::InStickyRootFolder, true, "run", 0, 0, true, true, {}},
      {"script missing", Script::Missing, true, "run", 0, 1, false, false,
       {"the uninstall script", "is missing"}},
      {"pkexec missing", Script::Trusted, false, "run", 0, 1, false, false,
       {"the administrator sign-in program", "is missing"}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.what);
    fs::remove_all(dir_.file("lib"));
    fs::remove(dir_.file("pkexec-calls"));
    ::setenv("PKEXEC_STANDIN_ANSWER", item.answer, 1);
    ::setenv("UNINSTALL_TEST_STATUS", std::to_string(item.scriptStatus).c_str(), 1);
    const std::string script = layScript(item.script);
    std::vector<std::vector<std::string>> removals;
    UninstallRun run({script, item.pkexecPresent ? standIn() : dir_.file("no-pkexec"), "Velmor", 0},
                     [&](const std::vector<std::string>& names) {
                       removals.push_back(names);
                       return true;
                     });
    const auto outcome = run.run();
    EXPECT_EQ(outcome.exitStatus, item.expectedStatus);
    EXPECT_EQ(outcome.message.empty(), item.expectedStatus == 0) << outcome.message;
    for (const auto& part : item.messageParts)
      EXPECT_NE(outcome.message.find(part), std::string::npos) << outcome.message;
    // The privilege program gets the script alone; nothing ran when a check refused.
    EXPECT_EQ(TempDir::read(dir_.file("pkexec-calls")), item.expectRun ? "1 [" + script + "]\n" : "");
    EXPECT_EQ(TempDir::exists(dir_.file("lib/ran")), item.expectRun && std::string(item.answer) == "run");
    using Removals = std::vector<std::vector<std::string>>;
    const Removals expected = item.expectItemRemoved ? Removals{{"Velmor", "Velmor.app"}} : Removals{};
    EXPECT_EQ(removals, expected);
  }
}

TEST_F(UninstallRunTest, WithoutTheMonitorsNameNoLoginItemIsLookedFor) {
  const std::string script = layScript(Script::Trusted);
  bool asked = false;
  UninstallRun run({script, standIn(), std::nullopt, 0},
                   [&](const std::vector<std::string>&) { return asked = true; });
  EXPECT_EQ(run.run().exitStatus, 0);
  EXPECT_FALSE(asked);
}

TEST(UninstallMessageTest, LinesAreWrappedAtSpacesToFitThePanel) {
  using velmor::uninstaller::AppDelegate;
  const struct {
    std::string message;
    std::string expected;
  } cases[] = {
      {"short", "short"},
      {"one two three four", "one two\nthree four"},
      {"kept\nbreaks stay", "kept\nbreaks\nstay"},
      {"a /very/long/path/that/does/not/fit end", "a\n/very/long/path/that/does/not/fit\nend"},
      {"", ""},
  };
  for (const auto& item : cases)
    EXPECT_EQ(AppDelegate::wrapped(item.message, 10), item.expected) << item.message;
}

}  // namespace
