/*
 * Checks how an argument table, a context and three file paths become the engine's final argument
 * list. Backup lists keep the table's order, minus options that the context rules out. Restore
 * lists build their source from the first line of the input file, which is removed from that file
 * as it is read, so the command line object has to remember it for later builds. The last test
 * calls that reading step directly to check which files it accepts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "daemon/engine/EngineCommandLine.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace command_line_test {

using Args = std::vector<std::string>;
using testsupport::TempDir;

// A small table: the order of its values is the order of their keys.
EngineArgumentTable backupTable() {
  EngineArgumentTable t;
  t.set("MCluPath", "/opt/utility");
  t.set("MNoAuthArgument", "--def-local=1");
  t.set("MRelativeArgument", "--relative");
  t.set("MSeekIdArgument", "--seekid");
  t.set("MUserAtServer", "jdoe@store::home/Mac");
  return t;
}

// By key order the restore location would come before the target, yet in the finished list it
// comes last. The text "unused-target" must not appear in a restore list, since the source is
// built from the context.
EngineArgumentTable restoreTable() {
  EngineArgumentTable t;
  t.set("MCluPath", "/opt/utility");
  t.set("MNoAuthArgument", "--def-local=0");
  t.set("MRelativeArgument", "--relative");
  t.set("MRestoreLocation", "/home/jdoe/Restored");
  t.set("MUserAtServer", "unused-target");
  return t;
}

// The executable comes first and the three file options follow it directly, ahead of the table's
// other values.
const Args kFiles{"/opt/utility", "--files-from=/w/File_2", "--o=/w/OutData_2.txt", "--e=/w/ErrorData_2.txt"};

Args withFiles(const Args& rest) {
  Args all = kFiles;
  all.insert(all.end(), rest.begin(), rest.end());
  return all;
}

// Detailed type 1 or a request for enumeration removes "--seekid". Differing checksums remove
// "--def-local", but only when the operation type is 1.
TEST(EngineCommandLineTest, BackupListsEndWithTheTargetAndDropWhatTheEngineMayNotUse) {
  struct Case {
    const char* name;
    int operationType;
    int detailedType;
    bool enumerate;
    bool checksumsValid;
    Args expected;
  } cases[] = {
      {"online", 0, 0, false, true,
       withFiles({"--def-local=1", "--relative", "--seekid", "jdoe@store::home/Mac"})},
      {"network drive", 0, 1, false, true,
       withFiles({"--def-local=1", "--relative", "jdoe@store::home/Mac"})},
      {"enumeration asked", 0, 0, true, true,
       withFiles({"--def-local=1", "--relative", "jdoe@store::home/Mac"})},
      {"local, checksums agree", 1, 8, false, true,
       withFiles({"--def-local=1", "--relative", "--seekid", "jdoe@store::home/Mac"})},
      {"local, checksums differ", 1, 8, false, false,
       withFiles({"--relative", "--seekid", "jdoe@store::home/Mac"})},
      // Only a local backup loses "--def-local".
      {"online, checksums differ", 0, 0, false, false,
       withFiles({"--def-local=1", "--relative", "--seekid", "jdoe@store::home/Mac"})},
  };
  for (const auto& c : cases) {
    // A new object for each case, because it keeps what it learned from an earlier build.
    EngineCommandLine lines;
    EngineCommandLine::Context context;
    context.operationType = c.operationType;
    context.detailedType = c.detailedType;
    context.shouldEnumerateForOnlineBackup = c.enumerate;
    context.checksumFilesValid = c.checksumsValid;
    EXPECT_EQ(lines.arguments(backupTable(), context, "/w/File_2", "/w/OutData_2.txt", "/w/ErrorData_2.txt"),
              c.expected)
        << c.name;
  }
}

// The source is the base target, the destination, a slash and the root. For "/Docs" in the local
// case this gives "jdoe@store::home" + "/Volumes/Disk/Mac" + "/" + "/Docs", hence the double
// slash. The marker line stands for no common root: the online source then ends in "//" and
// "--relative" turns into "--no-relative", while rsync keeps "--relative".
TEST(EngineCommandLineTest, RestoreListsTakeTheirSourceFromTheRootOfTheInputFile) {
  struct Case {
    const char* name;
    int operationType;
    int detailedType;
    // With type 3 the last line of the input is used up as well. "*" adds nothing to the target,
    // while "/srv/path" goes between "dunmeer" and "/Mac". A first line of
    // "/BackUp_nightly.3/Docs" turns the module into "dunmeer3".
    int serverType;
    // With 1 a single file's version is restored: no root is taken, "--no-relative" is used and
    // the input stays as it was.
    int versionRestoreType;
    std::optional<std::string> input;  // nullopt: no input file
    Args expected;                     // after the three file options
    // The list without its root line and, for rsync, without its last line. No newline is left at
    // the end.
    std::optional<std::string> inputAfter;
  } cases[] = {
      {"online",
       2,
       2,
       0,
       0,
       "/Users/jdoe/Docs\n/Users/jdoe/Docs/a\n/Users/jdoe/Docs/b",
       {"--def-local=0", "--relative", "jdoe@store::home//Users/jdoe/Docs", "/home/jdoe/Restored"},
       "/Users/jdoe/Docs/a\n/Users/jdoe/Docs/b"},
      {"no common root",
       2,
       2,
       0,
       0,
       "$$$$$$$$$$$$$$###############\n/a/x\n/b/y",
       {"--def-local=0", "--no-relative", "jdoe@store::home//", "/home/jdoe/Restored"},
       "/a/x\n/b/y"},
      {"from the trash",
       2,
       3,
       0,
       0,
       "/Docs\n/Docs/a",
       {"--trash", "--def-local=0", "--relative", "jdoe@store::home//Docs", "/home/jdoe/Restored"},
       "/Docs/a"},
      {"one file's version",
       2,
       6,
       0,
       1,
       "/Docs/a.txt",
       {"--def-local=0", "--no-relative", "jdoe@store::home/", "/home/jdoe/Restored"},
       "/Docs/a.txt"},
      {"one file's version from the trash",
       2,
       7,
       0,
       1,
       std::nullopt,
       {"--def-local=0", "--no-relative", "--trash", "jdoe@store::home/", "/home/jdoe/Restored"},
       std::nullopt},
      {"a version of a set",
       2,
       6,
       0,
       0,
       "/Docs\n/Docs/a",
       {"--def-local=0", "--relative", "jdoe@store::home//Docs", "/home/jdoe/Restored"},
       "/Docs/a"},
      {"local",
       3,
       10,
       0,
       0,
       "/Docs\n/Docs/a",
       {"--def-local=0", "--relative", "jdoe@store::home/Volumes/Disk/Mac//Docs", "/home/jdoe/Restored"},
       "/Docs/a"},
      {"missing input",
       2,
       2,
       0,
       0,
       std::nullopt,
       {"--def-local=0", "--relative", "jdoe@store::home/", "/home/jdoe/Restored"},
       std::nullopt},
      {"rsync, everything",
       2,
       2,
       3,
       0,
       "/Docs\n/Docs/a\n*",
       {"--def-local=0", "--relative", "--", "JDoe@127.0.0.1::dunmeer/Mac", "/home/jdoe/Restored"},
       "/Docs/a"},
      {"rsync, a server path",
       2,
       2,
       3,
       0,
       "/Docs\n/Docs/a\n/srv/path",
       {"--def-local=0", "--relative", "--", "JDoe@127.0.0.1::dunmeer/srv/path/Mac", "/home/jdoe/Restored"},
       "/Docs/a"},
      // A snapshot's label names the server's module of that night.
      {"rsync, a snapshot",
       2,
       2,
       3,
       0,
       "/BackUp_nightly.3/Docs\n/Docs/a\n*",
       {"--def-local=0", "--relative", "--", "JDoe@127.0.0.1::dunmeer3/Mac", "/home/jdoe/Restored"},
       "/Docs/a"},
      {"rsync keeps the marker root",
       2,
       2,
       3,
       0,
       "$$$$$$$$$$$$$$###############\n/a\n*",
       {"--def-local=0", "--relative", "--", "JDoe@127.0.0.1::dunmeer/Mac", "/home/jdoe/Restored"},
       "/a"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string input = dir.file("File_2");
    // Without an input the path names no file, and the source must then end at the slash with no
    // root.
    if (c.input) dir.write("File_2", *c.input);
    EngineCommandLine lines;
    EngineCommandLine::Context context;
    context.operationType = c.operationType;
    context.detailedType = c.detailedType;
    context.serverType = c.serverType;
    context.versionRestoreType = c.versionRestoreType;
    context.loggedUserName = "JDoe";
    context.userAtServer = "jdoe@store::home";
    // These destinations bring their own leading slash, so they can follow "home" or "dunmeer"
    // directly.
    context.destinationForEngine =
        c.operationType == 3 ? "/Volumes/Disk/Mac" : (c.serverType == 3 ? "/Mac" : "");
    const Args all =
        lines.arguments(restoreTable(), context, input, "/w/OutData_2.txt", "/w/ErrorData_2.txt");
    // Stepping four places past the start is undefined on a shorter list, so the test stops here
    // instead.
    ASSERT_GE(all.size(), 4u) << c.name;
    EXPECT_EQ(Args(all.begin() + 4, all.end()), c.expected) << c.name;
    // Comparing optionals also shows that a missing input file is not created by the build.
    EXPECT_EQ(TempDir::exists(input) ? std::optional(TempDir::read(input)) : std::nullopt, c.inputAfter)
        << c.name;
  }
}

// The same object has to serve both builds. A second build that read the file again would take
// "/Docs/a" as its root and ask for "u@s::home//Docs/a".
TEST(EngineCommandLineTest, TheRootIsTakenOffOnceAndTheRewrittenListBelongsToTheProfile) {
  TempDir dir;
  const std::string input = dir.write("File_0", "/Docs\n/Docs/a\n/Docs/b");
  EngineCommandLine lines;
  EngineCommandLine::Context context;
  context.operationType = 2;
  context.detailedType = 2;
  context.userAtServer = "u@s::home";
  // Only root can give a file to another user, so other runs leave the owner unset. The list still
  // belongs to root when first read and must belong to 65534 after the rewrite.
  if (::geteuid() == 0) context.inputFileOwner = platform::SecureFile::Owner{65534, 65534};
  const Args first = lines.arguments(restoreTable(), context, input, "/w/o", "/w/e");
  // A second build of the same list keeps the root it took off, not the file's new first line.
  const Args second = lines.arguments(restoreTable(), context, input, "/w/o", "/w/e");
  EXPECT_EQ(first, second);
  // The source is the last entry but one, since the restore location ends the list.
  EXPECT_EQ(first[first.size() - 2], "u@s::home//Docs");
  EXPECT_EQ(TempDir::read(input), "/Docs/a\n/Docs/b");
  struct stat st {};
  ASSERT_EQ(::lstat(input.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions: only the owner may read or write
  // the rewritten list.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  if (context.inputFileOwner) {
    EXPECT_EQ(st.st_uid, 65534u);
  }
}

TEST(EngineCommandLineTest, OnlyTheProfilesOwnListIsReadNeverALinkOrAnotherFile) {
  const platform::SecureFile::Owner profile{65534, 65534};
  struct Case {
    const char* name;
    // Puts something at the input path. A failed assertion inside leaves only this function, not
    // the test's loop.
    std::function<void(const std::string& secret, const std::string& input)> plant;
    bool read;
  } cases[] = {
      {"a symbolic link",
       [](const std::string& s, const std::string& i) { ASSERT_EQ(::symlink(s.c_str(), i.c_str()), 0); },
       false},
      {"a hard link",
       [](const std::string& s, const std::string& i) { ASSERT_EQ(::link(s.c_str(), i.c_str()), 0); }, false},
      {"another user's file",
       [](const std::string&, const std::string& i) {
         // The temporary stream is closed at the end of this statement, so the content is on file
         // before the owner changes.
         std::ofstream(i) << "/etc\nroot:x:0:0";
         ASSERT_EQ(::chown(i.c_str(), 1234, 1234), 0);
       },
       false},
      {"the profile's list",
       [&](const std::string&, const std::string& i) {
         std::ofstream(i) << "/etc\nroot:x:0:0";
         ASSERT_EQ(::chown(i.c_str(), profile.uid, profile.gid), 0);
       },
       true},
  };
  // Changing owners needs root, so the whole test is skipped without it, link cases included.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  for (const auto& c : cases) {
    TempDir dir;
    const std::string secret = dir.write("secret", "/etc\nroot:x:0:0");
    const std::string input = dir.file("File_0");
    c.plant(secret, input);
    const auto head = EngineCommandLine::takeRestoreListHead(input, false, profile);
    // A refused file reports taken as false and an empty root, so the caller can tell it from a
    // list that was read.
    EXPECT_EQ(head.taken, c.read) << c.name;
    EXPECT_EQ(head.root, c.read ? "/etc" : "") << c.name;
    // Both links lead to this file, so a rewrite through either could cost it its first line.
    EXPECT_EQ(TempDir::read(secret), "/etc\nroot:x:0:0") << c.name;
  }
}

}  // namespace command_line_test
}  // namespace velmor::daemon
