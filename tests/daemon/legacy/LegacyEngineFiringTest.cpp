// The older driver's engine firing: the argument lists of the rsync engines and the storage utility's runs
// in full, the bandwidth limit, the masking of secrets in the trace, the moving of lists into input files,
// the child's environment, and a real run of the storage-utility stand-in as the profile's user (root only).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "common/apphelpers/VelmorProcessLib.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/legacy/LegacyEngineFiring.h"
#include "platform/DispatchQueue.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

using testsupport::TempDir;
using Args = std::vector<std::string>;

// A full set of values for one firing, which each test copies and then changes. The paths are only
// text here and need not exist. The user name has a capital so that the lists show where it is
// lowered, and the recorded server differs from the current one so that they show which of the two
// a run contacts.
LegacyFiringValues values() {
  LegacyFiringValues v;
  v.executable = "/opt/utility";
  v.userName = "Ann";
  v.serverName = "srv.example.com";
  v.recordUserName = "Ann";
  v.recordServer = "rec.example.com";
  v.inputFile = "/job/SourceA";
  v.errorFile = "/job/ErrorA";
  v.outputFile = "/job/OutData_3.txt";
  v.cancelFile = "/run/RSyncCancel";
  v.bandwidthFile = "/acct/BandwidthThrottleZts.plist";
  v.temporaryFolder = "/acct/";
  v.keyFile = "/job/.velmor-secrets-1-0/key";
  v.passwordFile = "/job/.velmor-secrets-1-0/password";
  v.portArgument = "--port=443";
  v.proxyArgument = "--proxy=";
  v.nickName = "Office";
  v.deviceId = "dev-1";
  v.destinationPath = "Office_MAC";
  v.restoreDestination = "/home/ann/Restored";
  v.tunnelPort = 43721;
  v.throttlePercentage = 40;
  return v;
}

// Lists are compared whole and in order, so an added, missing or moved argument fails. The shared
// pieces below hold what the runs have in common, and each row names only what its setting
// changes.
TEST(LegacyEngineFiringTest, TheStorageUtilityRunsHaveTheirArgumentLists) {
  const Args onlineHead{"/opt/utility", "--o=/job/OutData_3.txt", "--e=/job/ErrorA", "--relative", "--add-progress",
                        "--xml-output", "--timeout=900", "--temp=/acct/", "--port=443",
                        "--bw-file=/acct/BandwidthThrottleZts.plist", "--proxy="};
  // The input list is followed by "/", the source its paths are taken from, and then the remote
  // side as the last argument of a plain run.
  const Args tail{"--chk-cancel=/run/RSyncCancel", "--files-from=/job/SourceA", "/"};
  const auto cat = [](std::initializer_list<Args> parts) {
    Args out;
    for (const Args& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
  };
  const Args localHead{"/opt/utility", "--o=/job/OutData_3.txt", "--e=/job/ErrorA"};
  // The local middle part names the key file in every local row, with the default key too; only
  // online runs and restores drop it.
  const Args localMiddle{"--bw-file=/acct/BandwidthThrottleZts.plist", "--relative", "--no-versions", "--encode",
                         "--enc-opt", "--add-progress", "--xml-output", "--portable",
                         "--portable-dest=/Volumes/Drive/", "--temp=/acct/", "--port=443",
                         "--pvt-key=/job/.velmor-secrets-1-0/key", "--password-file=/job/.velmor-secrets-1-0/password"};
  // Each row changes a fresh copy of values(), so settings do not carry over from one row to the
  // next.
  const struct {
    const char* name;
    std::function<void(LegacyFiringValues&)> set;
    Args arguments;
  } cases[] = {
      {"online", [](LegacyFiringValues& v) { v.multipleMacEnabled = true; },
       cat({onlineHead, {"--pvt-key=/job/.velmor-secrets-1-0/key"}, tail, {"ann@srv.example.com::dunmeer/Office_MAC/"}})},
      {"online, default key, names encoded, no folder per computer",
       [](LegacyFiringValues& v) {
         // The default key takes "--pvt-key" out of the online list, and with multipleMacEnabled
         // unset the destination ends at "dunmeer/" without the computer's folder.
         v.defaultKey = true;
         v.encodeNames = true;
       },
       [&] {
         Args a = cat({onlineHead, tail, {"ann@srv.example.com::dunmeer/"}});
         // Position 6 lies behind the program and its first five arguments, so "--encode" comes
         // between "--xml-output" and "--timeout=900".
         a.insert(a.begin() + 6, "--encode");
         return a;
       }()},
      {"online, empty input file", [](LegacyFiringValues& v) {
         v.multipleMacEnabled = true;
         // An empty input file drops the computer's folder from the destination even though
         // multipleMacEnabled is set.
         v.inputFileEmpty = true;
       },
       cat({onlineHead, {"--pvt-key=/job/.velmor-secrets-1-0/key"}, tail, {"ann@srv.example.com::dunmeer/"}})},
      {"online dedup",
       [](LegacyFiringValues& v) {
         // A dedup run names the computer by nick name and device id behind the destination, so
         // the folder is left out there although multipleMacEnabled is set.
         v.isDedupAccount = true;
         v.dedupStatus = true;
         v.multipleMacEnabled = true;
       },
       cat({onlineHead, {"--pvt-key=/job/.velmor-secrets-1-0/key"}, tail,
            {"ann@srv.example.com::dunmeer/", "--seekid", "--nick-name=Office", "--device-id=dev-1"}})},
      {"local",
       [](LegacyFiringValues& v) {
         v.isLocalBackup = true;
         v.destinationPath = "/Volumes/Drive";
         // With validated checksums "--def-local" is passed, here with 0; the next row leaves them
         // unvalidated and the option is gone altogether. The drive's path gets its closing slash
         // in "--portable-dest" in either case.
         v.checksumsValidated = true;
       },
       cat({localHead, {"--def-local=0"}, localMiddle, tail, {"ann@srv.example.com::dunmeer"}})},
      {"local, checksums not validated, default key",
       [](LegacyFiringValues& v) {
         v.isLocalBackup = true;
         v.destinationPath = "/Volumes/Drive";
         v.defaultKey = true;
       },
       cat({localHead, localMiddle, tail, {"ann@srv.example.com::dunmeer"}})},
      {"local dedup: one key option and no cancel file",
       [](LegacyFiringValues& v) {
         // This list has no "--chk-cancel", so the tail is written out in place of the shared one.
         // The destination carries the drive's path because multipleMacEnabled is set, which the
         // other local rows leave off.
         v.isLocalBackup = true;
         v.isDedupAccount = true;
         v.destinationPath = "/Volumes/Drive";
         v.checksumsValidated = true;
         v.defaultKey = true;
         v.multipleMacEnabled = true;
       },
       cat({localHead, {"--def-local=1"}, localMiddle, {"--files-from=/job/SourceA", "/"},
            {"ann@srv.example.com::dunmeer/Volumes/Drive/"}})},
  };
  for (const auto& c : cases) {
    LegacyFiringValues v = values();
    c.set(v);
    EXPECT_EQ(LegacyEngineFiring::utilityArguments(v), c.arguments) << c.name;
  }

  const Args restoreHead{"/opt/utility", "--o=/job/OutData_3.txt", "--e=/job/ErrorA"};
  const Args restoreMiddle{"--type", "--add-progress", "--xml-output", "--encode", "--temp=/acct/", "--port=443",
                           "--timeout=900", "--proxy=", "--pvt-key=/job/.velmor-secrets-1-0/key",
                           "--password-file=/job/.velmor-secrets-1-0/password", "--chk-cancel=/run/RSyncCancel",
                           "--files-from=/job/SourceA"};
  // No source root and the marker give the same remote path and differ only in "--relative"
  // against "--no-relative". A real root is put behind the slash, so "/Docs" becomes
  // "dunmeer//Docs". All of them contact the recorded server, not the current one.
  const struct {
    std::optional<std::string> root;
    std::string relative, remote;
  } restores[] = {
      {std::nullopt, "--relative", "ann@rec.example.com::dunmeer//"},
      {std::string(LegacyEngineFiring::kNoRootMarker), "--no-relative", "ann@rec.example.com::dunmeer//"},
      {"/Docs", "--relative", "ann@rec.example.com::dunmeer//Docs"},
  };
  for (const auto& r : restores) {
    LegacyFiringValues v = values();
    v.isRestore = true;
    v.sourceRoot = r.root;
    Args expected = cat({restoreHead, {r.relative}, restoreMiddle, {r.remote, "/home/ann/Restored"}});
    EXPECT_EQ(LegacyEngineFiring::utilityArguments(v), expected) << r.root.value_or("(none)");
  }
  // Without a proxy no empty argument reaches the utility; the service-managed key names no key file.
  LegacyFiringValues v = values();
  v.isRestore = true;
  v.proxyArgument.clear();
  v.defaultKey = true;
  const auto arguments = LegacyEngineFiring::utilityArguments(v);
  // An empty string would still be passed on as an argument of its own and could be read as a
  // path, so a cleared proxy must vanish from the list entirely.
  EXPECT_EQ(std::count(arguments.begin(), arguments.end(), std::string()), 0);
  EXPECT_EQ(std::count_if(arguments.begin(), arguments.end(),
                          [](const std::string& a) { return a.starts_with("--pvt-key="); }),
            0);
  // The destination stays last even when optional arguments before it are left out.
  EXPECT_EQ(arguments.back(), "/home/ann/Restored");
}

TEST(LegacyEngineFiringTest, RsyncGoesThroughTheTunnelWithTheThrottlesRate) {
  LegacyFiringValues v = values();
  v.inputFile = "/job/SourceB";
  v.errorFile = "/job/ErrorB";
  v.multipleMacEnabled = true;
  const Args backup{"/opt/utility", "--relative", "-z", "--compress", "-v", "-t", "--inplace",
                    "--bwlimit=13106", "--timeout=900", "--port=43721", "--errlog-from=/job/ErrorB",
                    "--progress", "--block-size=30720", "--files-from=/job/SourceB", "--", "/",
                    "Ann@127.0.0.1::dunmeer/Office_MAC"};
  EXPECT_EQ(LegacyEngineFiring::rsyncArguments(1, v), backup);
  EXPECT_EQ(LegacyEngineFiring::rsyncArguments(2, v), backup);
  v.multipleMacEnabled = false;
  // Without multipleMacEnabled the destination ends at "dunmeer", with no slash behind it.
  EXPECT_EQ(LegacyEngineFiring::rsyncArguments(1, v).back(), "Ann@127.0.0.1::dunmeer");

  v.isRestore = true;
  v.sourceRoot = "/Docs";
  const Args restoreHead{"/opt/utility", "--compress", "-v", "-t", "--timeout=900", "--port=43721",
                         "--errlog-from=/job/ErrorB", "--progress", "--block-size=30720",
                         "--files-from=/job/SourceB", "--chk-cancel=/run/RSyncCancel", "--"};
  // The first engine lowers the user name and puts a slash before the root, "ann@...//Docs"; the
  // second keeps the name and closes the root with a slash, "Ann@.../Docs/".
  Args one = restoreHead, two = restoreHead;
  one.insert(one.end(), {"ann@127.0.0.1::dunmeer//Docs", "/home/ann/Restored"});
  two.insert(two.end(), {"Ann@127.0.0.1::dunmeer/Docs/", "/home/ann/Restored"});
  EXPECT_EQ(LegacyEngineFiring::rsyncArguments(1, v), one);
  EXPECT_EQ(LegacyEngineFiring::rsyncArguments(2, v), two);

  // The rate is the percentage of 32765, rounded to a whole number: 40 gives 13106, and 1 gives
  // 327.65 and so 328. Above 100 it stays at the full rate, and 0 is passed on as 0.
  const std::pair<int, const char*> rates[] = {{0, "--bwlimit=0"}, {1, "--bwlimit=328"}, {40, "--bwlimit=13106"},
                                               {100, "--bwlimit=32765"}, {150, "--bwlimit=32765"}};
  for (const auto& [percentage, limit] : rates) EXPECT_EQ(LegacyEngineFiring::bandwidthLimit(percentage), limit);
}

// A local run is used because its list has both the key file and the password file.
TEST(LegacyEngineFiringTest, TheTraceMasksEverySecretValue) {
  LegacyFiringValues v = values();
  v.isLocalBackup = true;
  const std::string line = LegacyEngineFiring::tracedCommandLine(LegacyEngineFiring::utilityArguments(v));
  EXPECT_NE(line.find("--pvt-key=**** --password-file=****"), std::string::npos) << line;
  // The value is masked as a whole, so not even the folder of the secret files remains in the
  // line.
  EXPECT_EQ(line.find("velmor-secrets"), std::string::npos) << line;
  EXPECT_NE(line.find("--files-from=/job/SourceA"), std::string::npos);
}

// Both functions return the source root or, when there is no list, no value. An empty root is a
// success, so callers must test for the value and not for an empty string.
TEST(LegacyEngineFiringTest, ListsMoveIntoTheInputFileWithTheirSourceRoots) {
  TempDir dir;
  const std::string list = dir.file("File_1"), input = dir.file("SourceA");
  dir.write("File_1", "/a\n/b c");
  // With the flag off every line is a path and goes over unchanged, the blank in "/b c" included.
  // The list is gone afterwards.
  EXPECT_EQ(LegacyEngineFiring::setSourceFileContents(list, input, false, std::nullopt), std::string());
  EXPECT_EQ(TempDir::read(input), "/a\n/b c");
  EXPECT_FALSE(TempDir::exists(list));
  struct stat st {};
  ASSERT_EQ(::stat(input.c_str(), &st), 0);
  // The mask keeps the special bits as well as the permissions, so the file must be readable and
  // writable by its owner and nothing more.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  dir.write("File_1", "/Docs\na.txt\nsub/b.txt");
  // With the flag on the first line is taken off as the root, "/Docs", and only the lines behind
  // it reach the input file, replacing what the last call wrote.
  EXPECT_EQ(LegacyEngineFiring::setSourceFileContents(list, input, true, std::nullopt), std::string("/Docs"));
  EXPECT_EQ(TempDir::read(input), "a.txt\nsub/b.txt");
  // No list: the input file is left as it was.
  EXPECT_FALSE(LegacyEngineFiring::setSourceFileContents(list, input, false, std::nullopt));
  // The previous call used up the list, so this one finds none; the input still holds the lines of
  // the call before.
  EXPECT_EQ(TempDir::read(input), "a.txt\nsub/b.txt");

  // A two-line restore list, for both kinds of account; the list stays.
  dir.write("File_1", "/Docs\nnotes.txt");
  // With the flag on, root and name are joined to "/Docs/notes.txt" and the root becomes "/"; with
  // it off the two stay apart. Both name the same file. The list is only read here, which is why
  // the second call can use it again.
  EXPECT_EQ(LegacyEngineFiring::setRestoreSourceFileContents(list, input, true, std::nullopt), std::string("/"));
  EXPECT_EQ(TempDir::read(input), "/Docs/notes.txt");
  EXPECT_EQ(LegacyEngineFiring::setRestoreSourceFileContents(list, input, false, std::nullopt), std::string("/Docs"));
  EXPECT_EQ(TempDir::read(input), "notes.txt");
  EXPECT_TRUE(TempDir::exists(list));
  EXPECT_FALSE(LegacyEngineFiring::setRestoreSourceFileContents(dir.file("File_2"), input, true, std::nullopt));
}

// The keys go into a map for the child alone. Setting them in the daemon's own environment would
// pass them on to each child it starts.
TEST(LegacyEngineFiringTest, TheChildGetsTheDaemonsEnvironmentPlusItsKeysAndTheDaemonKeepsNone) {
  ::setenv("VELMOR_FIRING_TEST", "kept", 1);
  const auto environment = LegacyEngineFiring::childEnvironment({{"ZTS_PASSWORD", "pw"}});
  std::map<std::string, std::string> expected;
  // Splits at the first '=' only, so a value may contain more of them: "A=b=c" gives "A" and
  // "b=c".
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    expected[text.substr(0, text.find('='))] = text.substr(text.find('=') + 1);
  }
  // SHELL is given to the child as /bin/sh whatever the daemon's own value is, so it replaces the
  // entry copied above.
  expected["SHELL"] = "/bin/sh";
  expected["ZTS_PASSWORD"] = "pw";
  EXPECT_EQ(environment, expected);
  EXPECT_EQ(std::getenv("ZTS_PASSWORD"), nullptr);
  ::unsetenv("VELMOR_FIRING_TEST");
}

// Receives the end of a run.
class Ends : public VelmorProcessLibController {
 public:
  void updateProgress(std::string_view, VelmorProcessLib&) override {}
  void getError(std::string_view text, VelmorProcessLib&) override {
    // Error text can come in while the test's thread is running, so appending is guarded.
    std::lock_guard lock(mutex_);
    errors_ += text;
  }
  void processFinishedOfEngine(VelmorProcessLib&) override { finished_ = true; }
  bool finished() const { return finished_; }

 private:
  std::mutex mutex_;
  std::string errors_;
  // Atomic because the test's thread polls it while the runner's callback sets it.
  std::atomic<bool> finished_{false};
};

TEST(LegacyEngineFiringTest, AnOnlineBackupRunsAsTheProfilesUserWithItsSecretsInFiles) {
  // Running the utility as another user needs root, so the test is skipped without it, and
  // likewise when no throwaway user can be made.
  if (::geteuid() != 0) GTEST_SKIP() << "runs the utility as another user";
  std::string whyNot;
  const auto profile = testsupport::TestProfile::create(&whyNot);
  if (!profile) GTEST_SKIP() << whyNot;
  testsupport::StandInUtility standIn;
  standIn.shareWith(profile->uid(), profile->gid());
  standIn.setScript("");

  // The job's folder is the profile user's; the files to back up are theirs.
  const std::string job = profile->home() + "/job";
  std::filesystem::create_directories(job);
  const std::string file = profile->home() + "/tree/a b.txt";
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  { std::ofstream(file) << "hello"; }
  // Root has just created these, so they are handed to the profile's user, who must read the tree
  // and write the output into the job's folder.
  for (const std::string& path : {job, profile->home() + "/tree", file})
    ASSERT_EQ(::chown(path.c_str(), profile->uid(), profile->gid()), 0);
  // Passed to both the input file and the secret files, so that the utility can open them when it
  // runs as this user.
  const platform::SecureFile::Owner owner{profile->uid(), profile->gid()};
  TempDir listDir;
  listDir.write("File_1", file);
  ASSERT_TRUE(LegacyEngineFiring::setSourceFileContents(listDir.file("File_1"), job + "/SourceA", false, owner));

  UtilitySecretFiles secrets(job, owner);
  std::string error;
  const auto key = secrets.write("key", "KEY-SECRET", error);
  ASSERT_TRUE(key) << error;
  // Every path the run touches is replaced by one in the profile's home; the made-up ones of
  // values() would not exist.
  LegacyFiringValues v = values();
  v.executable = testsupport::StandInUtility::program();
  v.userName = "acct";
  v.serverName = "127.0.0.1";
  v.inputFile = job + "/SourceA";
  v.errorFile = job + "/ErrorA";
  v.outputFile = job + "/OutData_1.txt";
  v.cancelFile = job + "/cancel";
  v.bandwidthFile = job + "/throttle";
  v.temporaryFolder = job + "/";
  v.keyFile = *key;
  v.multipleMacEnabled = true;
  v.destinationPath = "TestMac";
  const auto arguments = LegacyEngineFiring::utilityArguments(v);

  auto queue = platform::DispatchQueue::serial("test.legacy.firing");
  // Declared before the runner, which keeps a pointer to it, and so destroyed after it.
  Ends ends;
  VelmorProcessLib runner(&ends, queue);
  // The password is handed over only in the environment map; the list of arguments has just the
  // path of the key file.
  ASSERT_TRUE(LegacyEngineFiring::start(runner, arguments, {{"ZTS_PASSWORD", "PW-SECRET"}}, profile->name(),
                                        v.inputFile, v.outputFile, job + "/ErrorData_1.txt"));
  // Waits at most 800 x 25 ms, 20 seconds, and leaves as soon as the end is reported; the check
  // behind it tells a run that never ended.
  for (int i = 0; i < 800 && !ends.finished(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  ASSERT_TRUE(ends.finished());

  const auto call = standIn.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->uid, std::optional<uid_t>(profile->uid()));
  // The name with a blank, "a b.txt", reached the utility as one whole line.
  EXPECT_EQ(call->inputList, file);
  for (const std::string& argument : call->arguments) {
    EXPECT_EQ(argument.find("KEY-SECRET"), std::string::npos);
    EXPECT_EQ(argument.find("PW-SECRET"), std::string::npos);
  }
  EXPECT_NE(std::find(call->environment.begin(), call->environment.end(), "ZTS_PASSWORD=PW-SECRET"),
            call->environment.end());
  // The file lies below the computer's folder under its full source path, which shows that
  // destinationPath and the "/" source worked together.
  EXPECT_EQ(TempDir::read(standIn.stored("acct", "/TestMac" + file, "dunmeer")), "hello");
  // After a real start the daemon's own environment must still be without the password.
  EXPECT_EQ(std::getenv("ZTS_PASSWORD"), nullptr);
}

}  // namespace
}  // namespace velmor::daemon
