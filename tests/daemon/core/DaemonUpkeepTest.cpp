// The daemon's upkeep: trace trimming at the limits, the tunnel kill that ends root's tunnel processes and
// nobody else's, the support folders' owners and modes, and the one-run key file.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/LogFiles.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/core/DaemonUpkeep.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"
#include "tests/support/ThrowawayIdentity.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;

// A resource whose machine locations lie in one temporary folder.
class UpkeepTest : public ::testing::Test {
 protected:
  // Every machine path the daemon looks up by key resolves below dir_, so a test can create, trim
  // or delete files without touching the real machine. The entries with %@ are templates:
  // RootUserFolder with acct in its place gives lib/users/acct, the folder the key file test
  // prepares.
  UpkeepTest()
      : resource_(PlistDict{
            {"DaemonTraceFilePath", dir_.file("log/DaemonTrace.log")},
            {"DeduplicationTraceFilePath", dir_.file("log/DeduplicationTrace.log")},
            {"ScheduledBackupLog", dir_.file("log/ScheduledBackup.log")},
            {"MonitorTraceFilePath", dir_.file("log/MonitorTrace.log")},
            {"RemoteTraceFile", dir_.file("log/RemoteTrace.log")},
            {"AppInterfaceTraceFilePath", dir_.file("log/AppInterfaceTrace.log")},
            {"ScheduleTraceFilePath", dir_.file("log/ScheduleTrace.log")},
            {"RetainDetailsFile", dir_.file("lib/RetainDetails.plist")},
            {"ApplicationRootFolderPath", dir_.file("lib")},
            {"ApplicationUserFolderPath", dir_.file("lib/users")},
            {"LogsFolderPath", dir_.file("log")},
            {"TCPPortFile", dir_.file("run/port.plist")},
            {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
            {"RootUserFolder", dir_.file("lib/users/%@")},
            {"SchedulerSTunnelPath", dir_.file("bin/velmor-tunnel")},
            {"STunnelConfName", dir_.file("run/tunnel/Backup-%@.conf")},
            {"SchedulerSTunnelConfName", dir_.file("run/tunnel/Restore-%@.conf")},
            {"RSyncCancelFilePath", dir_.file("lib/rsync-cancel.txt")},
        }) {}

  // Resolves the key to its path and makes the parent folder first. The path is then turned back
  // into one relative to dir_, so the key must name a location inside the temporary folder.
  void fill(const std::string& key, std::size_t bytes) {
    const auto path = resourcePath(key);
    fs::create_directories(fs::path(path).parent_path());
    dir_.write(fs::relative(path, dir_.path()), std::string(bytes, 'x'));
  }
  // Goes through the same keyed lookup that resource_ feeds, so the tests don't repeat the literal
  // paths.
  std::string resourcePath(const std::string& key) const { return velmor::DKLocalizedString(key); }

  // Must stay declared before resource_: members are initialised in declaration order, and the
  // initialiser of resource_ calls dir_.file().
  TempDir dir_;
  testsupport::TestResource resource_;
};

// The moved flag holds for a run with log retention off; with retention on, no row is expected to
// move.
struct TrimRow {
  const char* key;
  std::size_t bytes;
  bool moved;
};

TEST_F(UpkeepTest, TraceLogsAreMovedAsideFromTheirLimit) {
  // The limit itself is still allowed: 204,800 bytes stay in place and 204,801 are moved. The
  // monitor trace has half that limit, 102,400 bytes.
  const TrimRow rows[] = {
      {"DaemonTraceFilePath", 204'800, false},       {"DaemonTraceFilePath", 204'801, true},
      {"DeduplicationTraceFilePath", 204'801, true}, {"ScheduledBackupLog", 204'800, false},
      {"ScheduledBackupLog", 204'801, true},         {"MonitorTraceFilePath", 102'400, false},
      {"MonitorTraceFilePath", 102'401, true},       {"RemoteTraceFile", 204'801, true},
      {"AppInterfaceTraceFilePath", 204'800, false}, {"ScheduleTraceFilePath", 204'801, true},
  };
  // ShouldRetainLogs set to "1" switches trimming off, so even the oversized rows must then stay
  // where they are.
  for (const char* retain : {"0", "1"}) {
    for (const TrimRow& row : rows) {
      SCOPED_TRACE(std::string(row.key) + " " + std::to_string(row.bytes) + " retain " + retain);
      fs::create_directories(dir_.file("lib"));
      ASSERT_TRUE(
          platform::PropertyList::writeFile(dir_.file("lib/RetainDetails.plist"),
                                            platform::PlistValue(PlistDict{{"ShouldRetainLogs", retain}})));
      fill(row.key, row.bytes);
      DaemonUpkeep().cleanupLogFiles();
      // For 204,801 bytes this is true with retain "0" and false with retain "1".
      const bool moved = row.moved && std::string(retain) == "0";
      EXPECT_EQ(!TempDir::exists(resourcePath(row.key)), moved);
      // Its lines stay in the newest kept generation.
      const std::string kept = velmor::rotatedLogPath(resourcePath(row.key));
      // The size is asked for only when the file exists, because this overload of file_size throws
      // on a missing path. A moved log must arrive whole, with the byte count that was written.
      EXPECT_EQ(TempDir::exists(kept) ? fs::file_size(kept) : 0u, moved ? row.bytes : 0u);
      // Several rows use the same key, so both the log and its kept generation go before the next
      // row; a leftover would be taken for that row's result. Removing a missing file is not an
      // error.
      fs::remove(resourcePath(row.key));
      fs::remove(kept);
    }
  }
}

TEST_F(UpkeepTest, RetainDetailsFileIsMadeOnceAsRootsFile) {
  DaemonUpkeep upkeep;
  upkeep.writeReatinOperationFile();
  const std::string path = dir_.file("lib/RetainDetails.plist");
  EXPECT_EQ(platform::PropertyList::readDictionary(path),
            (PlistDict{{"ShouldRetainLogs", "0"}, {"ShouldRetainCoreOperationFiles", "0"}}));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the file
  // type.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Compared with the effective user instead of 0, so the test also holds when it isn't run as
  // root.
  EXPECT_EQ(info.st_uid, ::geteuid());
  // An existing file is the user's choice and stays.
  ASSERT_TRUE(
      platform::PropertyList::writeFile(path, platform::PlistValue(PlistDict{{"ShouldRetainLogs", "1"}})));
  // The replacement has one key with the value "1". If the second call rewrote the file, the value
  // would go back to "0" and the second key would reappear.
  upkeep.writeReatinOperationFile();
  EXPECT_EQ(platform::PropertyList::readDictionary(path), (PlistDict{{"ShouldRetainLogs", "1"}}));
}

// A child that runs program with argv as uid (root when 0), until killed.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, uid_t uid, gid_t gid) {
  // The parent returns straight after the fork, possibly before the child has exec'd, so callers
  // follow up with waitForExec.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The order matters: supplementary groups and the group id can only be changed while the child
    // is still root, so setuid comes last. If any step fails, the child exits instead of running
    // the program with the wrong rights.
    if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(90);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(91);
  }
  return pid;
}

// Waits until the child has exec'd the program (its exe link names it).
void waitForExec(pid_t pid, const std::string& program) {
  // The exe link holds the resolved path, while /bin/sh is often a symbolic link, so the two match
  // only after canonical().
  const fs::path real = fs::canonical(program);
  // At most 400 tries of 5 ms, about two seconds; after that the function returns without
  // reporting anything.
  for (int i = 0; i < 400; ++i) {
    std::error_code ec;
    // With an error code, a link that can't be read gives an empty path and another try, not an
    // exception.
    if (fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == real) return;
    ::usleep(5000);
  }
}

TEST_F(UpkeepTest, TunnelKillEndsOnlyTheDaemonsOwnTunnels) {
  if (!testsupport::ThrowawayIdentity::available())
    GTEST_SKIP() << "needs root to run processes as another user";
  // The rows that give up root run as this user, who must be able to enter the temporary folder to
  // execute the copy; hence the 0755 modes here and on the copies' folders.
  const auto other = testsupport::ThrowawayIdentity::user();
  ::chmod(dir_.path().c_str(), 0755);
  // A shell stands in for the tunnel: it waits on a pipe nobody opens, with a configuration path as an
  // argument the way the tunnel is started.
  const std::string shell = fs::exists("/bin/sh") ? "/bin/sh" : "/usr/bin/sh";
  // This is the path configured as SchedulerSTunnelPath. The lookalike shares only the file name,
  // which shows that the name alone must not be enough.
  const std::string tunnel = dir_.file("bin/velmor-tunnel");
  const std::string lookalike = dir_.file("elsewhere/velmor-tunnel");
  for (const auto& copy : {tunnel, lookalike}) {
    fs::create_directories(fs::path(copy).parent_path());
    // A real copy is needed: through a symbolic link the process's exe link would name the shell
    // itself.
    fs::copy_file(shell, copy);
    ::chmod(copy.c_str(), 0755);
    ::chmod(fs::path(copy).parent_path().c_str(), 0755);
  }
  const std::string pipe = dir_.file("never-opened");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  // Opening a FIFO for reading blocks until a writer opens it, so the shell stays alive until it
  // is killed.
  const std::string wait = "read x < " + pipe;
  // Matches the STunnelConfName template with acct filled in; the other path lies outside the
  // configured tunnel folder.
  const std::string ours = dir_.file("run/tunnel/Backup-acct.conf");
  const std::string theirs = dir_.file("etc/stunnel/service.conf");
  struct Row {
    const char* name;
    std::string program;
    std::vector<std::string> args;
    bool asRoot;
    bool dies;
    pid_t pid = 0;
  };
  // After -c and its command, the shell takes the next argument as $0, so the configuration path
  // shows up in the command line without being run. The surviving rows each lack one condition:
  // our configuration, or the configured program.
  std::vector<Row> rows = {
      {"root running the tunnel on the daemon's configuration", tunnel, {tunnel, "-c", wait, ours}, true, true},
      {"the tunnel after giving up root", tunnel, {tunnel, "-c", wait, ours}, false, true},
      {"root running the tunnel for another service", tunnel, {tunnel, "-c", wait, theirs}, true, false},
      {"root running a same-named program elsewhere", lookalike, {lookalike, "-c", wait, ours}, true, false},
      {"a user's process naming the configuration", shell, {shell, "-c", wait, ours}, false, false},
  };
  for (Row& row : rows) {
    row.pid = spawn(row.program, row.args, row.asRoot ? 0 : other.uid, row.asRoot ? 0 : other.gid);
    // Until the exec, the child's exe link still names the test program, and the kill would miss
    // it.
    waitForExec(row.pid, row.program);
  }
  const std::vector<pid_t> signalled = DaemonUpkeep::killTunnelProcesses();
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A victim must be reported exactly once and a survivor not at all.
    EXPECT_EQ(std::count(signalled.begin(), signalled.end(), row.pid), row.dies ? 1 : 0);
    int status = 0;
    if (row.dies) {
      ASSERT_EQ(::waitpid(row.pid, &status, 0), row.pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    } else {
      // With WNOHANG, waitpid gives 0 for a child that exists but hasn't ended. The survivor is
      // then killed and reaped, so no process outlives the test.
      EXPECT_EQ(::waitpid(row.pid, &status, WNOHANG), 0) << "still running";
      ::kill(row.pid, SIGKILL);
      ::waitpid(row.pid, &status, 0);
    }
  }
}

TEST_F(UpkeepTest, SupportFoldersHaveTheirOwnersAndModes) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  // This folder exists beforehand with mode 0777, so the check below proves that an existing
  // folder is corrected too, not just that new ones get 0755.
  fs::create_directories(dir_.file("lib"));
  ::chmod(dir_.file("lib").c_str(), 0777);
  DaemonUpkeep upkeep([&] { return profile->name(); });
  upkeep.checkForApplicationSupportFolders();
  for (const char* folder : {"lib", "lib/users", "log", "run"}) {
    SCOPED_TRACE(folder);
    struct stat info {};
    // lstat doesn't follow links, so a symbolic link in place of the folder would fail the
    // directory check.
    ASSERT_EQ(::lstat(dir_.file(folder).c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, 0u);
  }
  // Each level from .local down is checked, since parents made on the way must also belong to the
  // user and not to root.
  for (const char* folder :
       {".local", ".local/share", ".local/share/velmor", ".local/share/velmor/SessionLogs"}) {
    SCOPED_TRACE(folder);
    struct stat info {};
    ASSERT_EQ(::lstat((profile->home() + "/" + folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_EQ(info.st_uid, profile->uid());
  }
}

TEST_F(UpkeepTest, SessionLogsFolderIsNeverMadeThroughALink) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  fs::create_directories(profile->home() + "/.local");
  const std::string target = dir_.file("target");
  fs::create_directories(target);
  // The link replaces a middle level of the path; following it would create velmor/SessionLogs
  // inside target.
  fs::create_symlink(target, profile->home() + "/.local/share");
  DaemonUpkeep([&] { return profile->name(); }).checkForApplicationSupportFolders();
  EXPECT_TRUE(fs::is_empty(target));
}

TEST_F(UpkeepTest, KeySessionFileIsUniqueRootOnlyAndGoesWithTheRun) {
  fs::create_directories(dir_.file("lib/users/acct"));
  const auto keyFile = velmor::DKUtility::privateKeyFileForUser("acct");
  ASSERT_TRUE(keyFile);
  // The stored key is encrypted, while the session file is later read as plain "the key", so the
  // decryption is covered as well.
  dir_.write(fs::relative(keyFile->path, dir_.path()), velmor::encryptedString("the key"));
  // A folder a crashed run left behind (its process is gone).
  const std::string left =
      dir_.file("lib/users/acct/") + std::string(velmor::UtilitySecretFiles::kFolderPrefix) + "999999999-1";
  fs::create_directories(left);
  DaemonUpkeep::sweepKeySessionFiles();
  EXPECT_FALSE(TempDir::exists(left));

  DaemonUpkeep upkeep;
  auto first = upkeep.pvtKeySessionFileForUser("acct");
  auto second = upkeep.pvtKeySessionFileForUser("acct");
  ASSERT_TRUE(first && second);
  // Two runs for the same user get separate files, so one ending can't take away the other's key.
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(TempDir::read(first->path), "the key");
  struct stat info {};
  ASSERT_EQ(::stat(first->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(fs::path(first->path).parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, ::geteuid());
  // Copied first, because reset() destroys the object that holds the path.
  const std::string path = first->path;
  first.reset();
  EXPECT_FALSE(TempDir::exists(path));
  // No key file was written for this user, so there is nothing to hand out.
  EXPECT_FALSE(upkeep.pvtKeySessionFileForUser("nokey"));
}

TEST(SynchronousRequests, AnswerTheBodyOrTheError) {
  testsupport::HttpTestContext http;
  testsupport::HttpsStandIn server;
  server.script("/cgi-bin/script.cgi", {testsupport::HttpsStandIn::Reply(200, "answer")});
  DaemonUpkeep upkeep;
  for (const bool withUrlConnection : {false, true}) {
    SCOPED_TRACE(withUrlConnection ? "URL connection" : "synchronous wrapper");
    std::string error;
    const auto body = withUrlConnection
                          ? upkeep.executeAsynchronousScriptWithUrlConnection(
                                server.url("/cgi-bin/script.cgi"), error, true)
                          : upkeep.executeAsynchronousScript(server.url("/cgi-bin/script.cgi"), error);
    EXPECT_EQ(body, "answer");
    EXPECT_EQ(error, "");
    // Nothing normally listens on port 1 of the loopback address, so the connection fails without
    // leaving the machine.
    const auto failed = withUrlConnection ? upkeep.executeAsynchronousScriptWithUrlConnection(
                                                "https://127.0.0.1:1/x", error, false)
                                          : upkeep.executeAsynchronousScript("https://127.0.0.1:1/x", error);
    EXPECT_FALSE(failed);
    EXPECT_NE(error, "");
  }
  std::string error;
  // A missing request yields no body.
  EXPECT_FALSE(upkeep.executeAsynchronousRequest(std::nullopt, error));
}

TEST(ConvertDateFormatToUnix, ReadsLocalTimeAsSecondsSince1970) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv; saved is later used
  // only to tell whether TZ was set at all.
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // The month comes first: 2 January 2020 starts at 1577923200, and 03:04:05 adds 11,045 seconds,
  // giving 1577934245.
  EXPECT_EQ(DaemonUpkeep::convertDateFormatToUnix("01-02-2020 03:04:05"), "1577934245");
  EXPECT_EQ(DaemonUpkeep::convertDateFormatToUnix(""), std::nullopt);
  EXPECT_EQ(DaemonUpkeep::convertDateFormatToUnix("2020-01-02 03:04:05"), std::nullopt);
  if (saved)
    ::setenv("TZ", before.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(PeriodicCleanupTimer, TheFirstRunWaitsTheSettingWhenItIsAWholeNumberOfSecondsWithinADay) {
  TempDir dir;
  testsupport::TestResource resource(PlistDict{{"VelmorSettingsFile", dir.file("settings.plist")}});
  // Both ends of the range count, 0 and 86400. Empty text, 86401, a negative number or trailing
  // letters as in "5s" fall back to 60 seconds.
  const std::vector<std::pair<std::string, std::chrono::seconds>> cases = {
      {"1", std::chrono::seconds(1)}, {"0", std::chrono::seconds(0)},     {"86400", std::chrono::seconds(86'400)},
      {"", std::chrono::seconds(60)}, {"86401", std::chrono::seconds(60)}, {"-1", std::chrono::seconds(60)},
      {"5s", std::chrono::seconds(60)}};
  for (const auto& [text, delay] : cases) {
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("settings.plist"), platform::PlistValue(PlistDict{{"PeriodicCleanupFirstRunSeconds", text}}), 0644));
    // The settings object is shared, so it has to read the rewritten file again before each check.
    velmor::Settings::shared().reloadForTesting();
    EXPECT_EQ(DaemonUpkeep::firstPeriodicCleanupDelay(), delay) << text;
  }
  // Removing the file and reloading keeps the last case's value from staying in the shared
  // settings for later tests.
  std::filesystem::remove(dir.file("settings.plist"));
  velmor::Settings::shared().reloadForTesting();
}

}  // namespace
}  // namespace velmor::daemon
