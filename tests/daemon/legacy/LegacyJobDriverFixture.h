// The older driver's test frame: a throwaway profile user with a storage-service account, a temporary
// resource and state folder, the storage-utility stand-in shared with that user, and a host that records
// what the monitors, applications and the cancel entry hear. Runs only as root.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/RemoteFolderName.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/VDXattrWrapper.h"
#include "daemon/legacy/LegacyAfterJob.h"
#include "daemon/engine/ThumbnailOperationManager.h"
#include "daemon/legacy/LegacyJobDriver.h"
#include "platform/Clock.h"
#include "platform/PowerActions.h"
#include "platform/PropertyList.h"
#include "common/foundation/ScheduleArchive.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/AccountServiceStandIn.h"
#include "tests/support/FakeConsoleLink.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/RecordingLegacyHost.h"
#include "tests/support/RsyncServerStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace legacy_driver_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

// Stands in for the daemon around the driver and sorts what it is told into separate lists, so a
// test can compare the short list of job events without the varying number of progress and
// bandwidth messages. The job's threads write while the test's thread reads; the getters therefore
// hand out copies made under the mutex.
class DriverMonitorsHost : public testsupport::RecordingLegacyHost {
 public:
  // The bandwidth limit's changes, told to the account's applications and every monitor, are kept apart too.
  void sendToApplicationsOfAccount(const Json& message, int tag, std::string_view account) override {
    if (message.value("State", "") == "BandwidthChanged") {
      std::lock_guard lock(mutex_);
      bandwidth_.push_back("app:" + std::string(account) + " " + message["data"].dump());
      return;
    }
    // The lock above ended with its block, so the base class is called without mutex_ held.
    RecordingLegacyHost::sendToApplicationsOfAccount(message, tag, account);
  }
  void sendToAllMonitors(const Json& message, int tag) override {
    std::lock_guard lock(mutex_);
    if (message.value("State", "") == "BandwidthChanged") {
      bandwidth_.push_back("monitors/" + std::to_string(tag) + " " + message["data"].dump());
      return;
    }
    // A job's progress is its own profile's: told to every monitor it shows up as such.
    if (message.value("type", "") == "Progress") {
      // Kept as text that no correct run produces, so a comparison of the whole monitor list fails
      // and names the wrong addressee.
      monitors_.push_back("Progress/" + std::to_string(tag) + " to every monitor");
      return;
    }
    recordMonitorMessage(message, tag);
  }
  // The job's progress goes to the monitor of the job's profile (jobProfile); another profile's shows up as such.
  void sendToMonitorOfProfile(const Json& message, int tag, std::string_view profile) override {
    // Anything but progress is left to the base class and appears in none of the lists kept here.
    if (message.value("type", "") != "Progress") return RecordingLegacyHost::sendToMonitorOfProfile(message, tag, profile);
    {
      std::lock_guard lock(mutex_);
      if (profile != jobProfile) {
        monitors_.push_back("Progress/" + std::to_string(tag) + " to " + std::string(profile));
        return;
      }
      recordMonitorMessage(message, tag);
    }
    // Called after the block above has released mutex_, so the callback may use the getters of
    // this host without locking itself out. It runs for InProgress messages too, because only the
    // presence of State is checked, and it does not run for another profile's progress.
    if (onJobState && message.contains("State")) onJobState(message["State"].get<std::string>());
  }
  // Set by the fixture before a job starts; the job's threads then only read it.
  std::string jobProfile;
  // Told each job event the job's monitor hears, on the job's thread: a test acts at that point of the job.
  std::function<void(const std::string& state)> onJobState;
  // Requires: mutex_ held.
  void recordMonitorMessage(const Json& message, int tag) {
    // The transfer's progress is kept apart from the job's events.
    if (message.value("State", "") == "InProgress") {
      // Such a message leaves no trace in monitors_ or states_.
      progress_.push_back(message);
      return;
    }
    // A message of type Progress with tag 3 and State "Start" adds "Progress/3" here and "Start"
    // to states_. The type has to be present as a string, while State may be missing.
    monitors_.push_back(message["type"].get<std::string>() + "/" + std::to_string(tag));
    if (message.contains("State")) states_.push_back(message["State"].get<std::string>());
  }
  std::vector<Json> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
  }
  std::vector<std::string> bandwidth() const {
    std::lock_guard lock(mutex_);
    return bandwidth_;
  }
  // The cancel entry's side of a job: its starts, its delayed writes and the files marked stored.
  void olderJobStarts(const OlderJobStart& job) override {
    std::lock_guard lock(mutex_);
    // Gives texts such as "p backup", "p backup local" or "p restore of other"; the account is
    // named only when it is not the fixture's "acct".
    starts_.push_back(job.profile + (job.restore ? " restore" : " backup") + (job.local ? " local" : "") +
                      (job.account == "acct" ? "" : " of " + job.account));
  }
  void updateStatusCleanInDBInBackground() override {
    std::lock_guard lock(mutex_);
    ++cleanWrites_;
  }
  void markBackedUp(std::string_view account, std::string_view, const std::vector<std::string>& paths,
                    bool) override {
    std::lock_guard lock(mutex_);
    // Stored as "account:path" in a set, so a file marked twice appears once and the order of
    // marking is lost.
    for (const auto& p : paths) marked_.insert(std::string(account) + ":" + p);
  }
  // Records a request to power off instead of carrying it out. It reports that no other user is
  // active, and its suspend answers false.
  class Power : public platform::PowerActions {
   public:
    bool suspend() override { return false; }
    bool powerOff(uid_t user) override {
      offs.push_back(user);
      return true;
    }
    bool anotherUserIsActive(uid_t) override { return false; }
    std::vector<uid_t> offs;
  };
  std::shared_ptr<platform::PowerActions> powerActions() override { return power_; }
  // Shared with whoever asks for it, so a test can look into offs on the very object the driver
  // used.
  std::shared_ptr<Power> power_ = std::make_shared<Power>();
  bool isBatteryLowForScheduledBackup(std::string_view) override { return batteryLow_.load(); }
  bool isOlderJobCancelled() override { return cancelled_.load(); }
  bool isDiskEjectedWhileBackupIsInprogress() override { return ejected_.load(); }
  // What the driver sets here is what it reads back later, and a test can set or read the same
  // flag.
  void setDiskEjectedWhileBackupIsInprogress(bool ejected) override { ejected_.store(ejected); }
  std::atomic<bool> ejected_{false};
  // Counts the ends so that a test can tell one close of the job from two.
  void olderJobEnds() override { ++jobEnds_; }
  void updatescheduler(const Json& details) override {
    std::lock_guard lock(mutex_);
    scheduleUpdates_.push_back(details);
  }
  std::vector<Json> scheduleUpdates() const {
    std::lock_guard lock(mutex_);
    return scheduleUpdates_;
  }
  // The account the console user's profile is signed in to.
  std::string consoleProfileAccount() override {
    std::lock_guard lock(mutex_);
    return consoleAccount_;
  }
  void setConsoleAccount(std::string account) {
    std::lock_guard lock(mutex_);
    consoleAccount_ = std::move(account);
  }
  // The job events (not the transfer's progress) the account's applications heard.
  std::vector<std::string> applicationStates() const {
    std::vector<std::string> states;
    for (const auto& sent : sent())
      if (sent.to == "profile-app:" + jobProfile + ":acct" && sent.message.contains("State") &&
          sent.message["State"] != "InProgress")
        states.push_back(sent.message["State"].get<std::string>());
    return states;
  }
  std::atomic<bool> cancelled_{false};
  std::atomic<int> jobEnds_{0};
  std::atomic<bool> batteryLow_{false};
  // The same channel is handed out whatever account is asked for, so its record covers the whole
  // test.
  std::vector<std::shared_ptr<ConsoleProgressChannel>> consoleProgressChannels(std::string_view) override {
    return {channel_};
  }
  void stopProgressChannel(std::string_view operation, std::string_view type, std::string_view profile,
                           std::string_view account) override {
    // An entry reads "operation/type profile account".
    std::lock_guard lock(mutex_);
    consoleStops_.push_back(std::string(operation) + "/" + std::string(type) + " " + std::string(profile) + " " +
                            std::string(account));
  }
  std::vector<std::string> consoleStops() const {
    std::lock_guard lock(mutex_);
    return consoleStops_;
  }
  std::shared_ptr<testsupport::FakeProgressChannel> channel_ = std::make_shared<testsupport::FakeProgressChannel>();
  std::vector<std::string> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  // The account's thumbnail manager, made on the first ask as the registry makes it; who asked for it.
  std::shared_ptr<ThumbnailOperationManager> thumbnailCtrlForUser(const VelmorUserData& user,
                                                                  std::string_view profile) override {
    std::lock_guard lock(mutex_);
    thumbnailAsks_.push_back(user.userName() + " " + std::string(profile));
    // The first ask fixes the user and profile of the manager. Later asks get the same object even
    // if they name others, which is why each ask is noted separately.
    if (!thumbnails_) thumbnails_ = ThumbnailOperationManager::initWithUser(user, std::string(profile));
    return thumbnails_;
  }
  // Null until something has asked for the manager, so a test can see that a job never needed it.
  std::shared_ptr<ThumbnailOperationManager> thumbnails() const {
    std::lock_guard lock(mutex_);
    return thumbnails_;
  }
  std::vector<std::string> thumbnailAsks() const {
    std::lock_guard lock(mutex_);
    return thumbnailAsks_;
  }
  int cleanWrites() const {
    std::lock_guard lock(mutex_);
    return cleanWrites_;
  }
  std::set<std::string> marked() const {
    std::lock_guard lock(mutex_);
    return marked_;
  }

 private:
  // Guards the members below it; mutable so that the const getters can lock it. The flags and
  // counters that are atomic do without it.
  mutable std::mutex mutex_;
  std::vector<std::string> monitors_;
  std::vector<std::string> bandwidth_;
  std::vector<std::string> states_;
  std::vector<Json> progress_;
  std::vector<std::string> starts_;
  int cleanWrites_ = 0;
  std::vector<std::string> consoleStops_;
  std::set<std::string> marked_;
  std::vector<Json> scheduleUpdates_;
  std::string consoleAccount_;
  std::shared_ptr<ThumbnailOperationManager> thumbnails_;
  std::vector<std::string> thumbnailAsks_;
};

// Builds the whole surroundings of a job before each test. The resource values point the driver's
// paths into the temporary folder or the throwaway user's home, and the helpers add files there,
// wait for runs or switch the kind of account. A test makes its own path and driver on top, which
// end before the fixture's members do.
class LegacyJobDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip leaves SetUp at once with the pointers below still null, so a derived SetUp has to
    // check IsSkipped() before it uses them.
    if (::geteuid() != 0) GTEST_SKIP() << "the job runs as a profile user";
    std::string whyNot;
    profile_ = testsupport::TestProfile::create(&whyNot);
    if (!profile_) GTEST_SKIP() << whyNot;
    host_.jobProfile = profile_->name();
    ::chmod(dir_.path().c_str(), 0755);
    // Puts the daemon's own files below "state" in the temporary folder and keeps any "%@" in the
    // name for later.
    const auto state = [&](const std::string& rest) { return dir_.file("state/" + rest); };
    // Each "%@" is a gap for a value. With the home folder and "acct" filled in, the
    // LoginDetailsFilePath entry names the same file that writeLoginDetails() writes. A path
    // changed here has to be changed in the helper as well.
    resourceValues_ = PlistDict{
        {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
        {"UserFolder", "%@/.local/share/velmor/%@"},
        {"ZtsUserDetails", state("users/%@/ZtsUserDetails.plist")},
        {"ScheduleBackupFolderPath", state("users/%@/Processfiles/schedule")},
        {"NotificationDetailsRootFilePath", state("users/%@/NotificationDetails.plist")},
        {"SchedulerSourceAFilePath", state("users/%@/Processfiles/schedule/SchedulerSourceA.txt")},
        {"SchedulerSourceBFilePath", state("users/%@/Processfiles/schedule/SchedulerSourceB.txt")},
        {"SchedulerEngine1ErrorPath", state("users/%@/Processfiles/schedule/SchedulerEngine1Error.txt")},
        {"SchedulerEngine2ErrorPath", state("users/%@/Processfiles/schedule/SchedulerEngine2Error.txt")},
        {"RSyncCancelFilePath", state("run/RSyncCancel")},
        {"BandwidthThrottleFilePathForZts", state("users/%@/BandwidthThrottleZts.plist")},
        {"DeamonPreferencePath", state("DaemonPreferences.plist")},
        {"MultiplePCStateFilePath", state("MultiplePCState.plist")},
        {"ExecuterPathZTS", testsupport::StandInUtility::program()},
        {"ProxySetting", state("ProxySettings.plist")},
        {"VelmorSettingsFile", dir_.file("settings.plist")},
        {"SchedulerState", state("SchedulerState")},
        {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
        {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
        {"BackupFailCountFilePath", state("users/%@/BackupFailCount.plist")},
    };
    resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
    standIn_ = std::make_unique<testsupport::StandInUtility>();
    standIn_->shareWith(profile_->uid(), profile_->gid());
    standIn_->setScript("");
    fs::create_directories(state("users/acct"));
    // This file makes "acct" a storage-service account; useRsyncAccount() deletes it again.
    writePlist(state("users/acct/ZtsUserDetails.plist"), {{"isZTS", true}});
    dir_.write("state/users/acct/BandwidthThrottleZts.plist", "100");
    writeLoginDetails({{"VelmorUsername", "acct"},
                       {"Username", "acct"},
                       {"serverName", "127.0.0.1"},
                       {"EncType", "DEFAULT"},
                       {"Password", velmor::encryptedString("pw-job")}});
    // The profile's own folder that holds its session logs.
    ownedFile(".local/share/velmor/.keep", "");
  }

  void writePlist(const std::string& path, const PlistDict& values) const {
    fs::create_directories(fs::path(path).parent_path());
    // A failed ASSERT only leaves this helper, not the test that called it; it also requires the
    // helper to return void.
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0644));
  }
  std::string home(const std::string& rest) const { return profile_->home() + "/" + rest; }
  void own(const std::string& path) const {
    // Goes from the file up to, but not including, the home folder. For home "/home/u" and path
    // "/home/u/tree/a.txt" it changes a.txt and tree, then stops at "/home/u", whose length is no
    // longer greater. The path has to lie below the home. lchown changes a link itself and not its
    // target.
    for (fs::path p = path; p.string().size() > profile_->home().size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile_->uid(), profile_->gid()), 0);
  }
  void writeLoginDetails(const PlistDict& values) const {
    const std::string path = home(".config/velmor/acct/LoginDetails.plist");
    fs::create_directories(fs::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(values), 0600));
    // The file was written by root with mode 0600, so without the change of owner the profile's
    // user could not open it.
    own(path);
  }
  std::string ownedFile(const std::string& rest, const std::string& text) const {
    const std::string path = home(rest);
    fs::create_directories(fs::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // owner changes. An existing file is emptied first.
    std::ofstream(path, std::ios::binary) << text;
    own(path);
    return path;
  }
  // An online, one-time backup of "acct"; a test sets further fields, such as local, on the
  // returned copy.
  LegacyBackupJob job(std::vector<std::string> set) const {
    LegacyBackupJob j;
    j.profile = profile_->name();
    j.account = "acct";
    j.backupSet = std::move(set);
    j.continuous = false;
    return j;
  }
  bool callsMade(int n) const {
    for (int i = 0; i < 7200; ++i) {  // three minutes: runs of a thousand files on busy cores
      int done = 0;
      for (int k = 1; k <= n; ++k)
        if (const auto call = standIn_->call(k); call && call->hasEvent("exit 0")) ++done;
      if (done == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Moves the clock on in steps until done answers true; the engines' polls and the retries' waits run on it.
  template <class Done>
  static bool pump(platform::ManualClock& clock, Done done, std::chrono::seconds step = std::chrono::seconds(5)) {
    // At most 6000 steps: with the default step that is 30000 s on the manual clock, but only
    // about 24 s of pauses in real time.
    for (int i = 0; i < 6000; ++i) {
      // Asked before the clock moves, so a condition that already holds costs no time on the
      // clock.
      if (done()) return true;
      clock.advance(step);
      // The engines are real threads and processes; the short pause lets them act on the new time
      // before the next step.
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    return done();
  }
  // A closed job's session log without its last line, the end time (empty when that line is missing).
  static std::string beforeEndTime(const std::string& log) {
    const std::size_t at = log.rfind("\nEnd Time: ");
    // For "A\nEnd Time: 5\n" the search finds the mark at 1 and the next line break at 13, the
    // last character, and the result is "A". Text after the end time, or a missing final line
    // break, gives an empty result.
    if (at == std::string::npos || log.find('\n', at + 1) != log.size() - 1) return {};
    return log.substr(0, at);
  }
  static bool waitFor(const std::function<bool()>& done) {
    // Up to 1200 times 25 ms, so 30 s of real time, with no clock moved: for conditions that do
    // not depend on a timer of the manual clock.
    for (int i = 0; i < 1200 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return done();
  }

  TempDir dir_;
  std::unique_ptr<testsupport::TestProfile> profile_;
  // Kept after SetUp so that a helper or a derived fixture can add entries and build the resource
  // anew.
  PlistDict resourceValues_;
  // The account's root-only folder: searches and the session-log upload stage their files there.
  void useRootUserFolder() {
    // A plain assignment would construct the new resource while the old one still exists and
    // destroy the old one afterwards; the reset makes sure the old one is gone first.
    resource_.reset();
    resourceValues_["RootUserFolder"] = dir_.file("state/users/%@/root");
    resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
  }
  // The account becomes an older rsync account of the rsync server's stand-in, reached through the job's
  // own tunnel; false (why says it) when the programs are missing or the server does not start.
  bool useRsyncAccount(std::string& why) {
    if (!testsupport::RsyncServerStandIn::available()) {
      why = "scripts/setup installs rsync and stunnel4";
      return false;
    }
    rsync_ = std::make_unique<testsupport::RsyncServerStandIn>("acct", "pw-job");
    // The server has to run before the settings are written, because they name its port. A failure
    // here leaves the storage-service setup as it was.
    if (!rsync_->start(why)) return false;
    resource_.reset();
    resourceValues_["ExecuterPath"] = testsupport::RsyncServerStandIn::sideProgram();
    resourceValues_["SchedulerSTunnelPath"] = "/usr/bin/stunnel4";
    resourceValues_["SchedulerSTunnelConfName"] = dir_.file("state/run/tunnel/Restore-%@.conf");
    resourceValues_["SchedulerSTunnelPIDName"] = dir_.file("state/run/tunnel-pid/Restore-%@.pid");
    resourceValues_["UserDetailsPath"] = dir_.file("state/users/%@/UserDetails.plist");
    resourceValues_["RootUserFolder"] = dir_.file("state/users/%@/root");
    resource_ = std::make_unique<testsupport::TestResource>(resourceValues_);
    writePlist(dir_.file("settings.plist"),
               {{"LegacyTunnelAcceptPort", std::to_string(testsupport::RsyncServerStandIn::freePort())},
                {"LegacyTunnelServerPort", std::to_string(rsync_->tlsPort())},
                {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath}});
    // Makes the shared settings take up the ports just written, in place of values read earlier in
    // the same process.
    Settings::shared().reloadForTesting();
    // A storage-service account is one with the storage service's details file.
    fs::remove(dir_.file("state/users/acct/ZtsUserDetails.plist"));
    // Replaces the whole login file: the server is now named "localhost", and the password stands
    // under VelmorPassword instead of Password.
    writeLoginDetails({{"VelmorUsername", "acct"},
                       {"Username", "acct"},
                       {"serverName", "localhost"},
                       {"VelmorPassword", velmor::encryptedString("pw-job")}});
    return true;
  }

  std::unique_ptr<testsupport::TestResource> resource_;
  std::unique_ptr<testsupport::StandInUtility> standIn_;
  DriverMonitorsHost host_;
  // Null unless a test calls useRsyncAccount(). As the last member it is destroyed first, while
  // the temporary folder and the profile still exist.
  std::unique_ptr<testsupport::RsyncServerStandIn> rsync_;
};

}  // namespace legacy_driver_test
}  // namespace velmor::daemon
