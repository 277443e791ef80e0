// The record-database share's test bed: a resource whose state lives in a temporary folder, a fake host
// and daemon services, run steps that record their calls, and helpers that make details, pending-update,
// record-database and change files. One fixture per test.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/console/RecordDatabaseController.h"
#include "daemon/console/RecordDatabaseHost.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace consoletest {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// Answers come straight from public fields that a test sets beforehand. The mutex guards the
// unavailable list alone, so set the other fields while no run is in progress.
class FakeRecordDatabaseHost : public velmor::daemon::RecordDatabaseHost {
 public:
  std::string gVelmorUserName() override { return velmorUser; }
  std::string guserName() override { return guser; }
  std::string currentUserName() override { return consoleUser; }
  std::optional<PlistDict> readLastLoginDetails() override { return lastLogin; }
  // Counts the call even when no details are passed, so a test can tell "not asked" from "asked
  // with nothing". The name changes only if the key is there: {"DunmeerUserName": "ann"} makes
  // guser "ann", and an empty dictionary leaves it as it was.
  void setUserData(const std::optional<PlistDict>& details) override {
    ++setUserDataCalls;
    if (details)
      if (const auto it = details->find("DunmeerUserName"); it != details->end()) guser = it->second.stringValue();
  }
  std::string portNumber() override { return "--port=443"; }
  bool mIsLocalBackup() override { return localBackup; }
  void notAvailable(std::string_view subsystem) override {
    std::lock_guard lock(mutex);
    // The view is copied into a string of its own, so the list does not depend on how long the
    // caller's text lives.
    unavailable.emplace_back(subsystem);
  }

  std::string velmorUser, guser, consoleUser;
  std::optional<PlistDict> lastLogin;
  bool localBackup = false;
  int setUserDataCalls = 0;
  std::mutex mutex;
  std::vector<std::string> unavailable;
};

// Records the run's calls as "name account"; a call named in throwOn throws, one named in holdOn waits
// until release().
class RecordingSteps : public velmor::daemon::RecordDatabaseRunSteps {
 public:
  // The call is recorded before the result is chosen, so a failing merge still shows up in
  // calls(). mergeFails is read outside the mutex, so change it between runs.
  bool mergeRecordDatabase(const std::string&, const std::string& account) override {
    record("merge", account);
    return !mergeFails;
  }
  void performAutosync(const std::string& account) override { record("autosync", account); }
  void performListingUsingCGIScript(const std::string& account) override { record("listing", account); }
  void SystemInfoUpdate(const std::string& account) override { record("machineDetails", account); }
  void updateLDBforSize(const std::string& account) override { record("quota", account); }

  // Returns a copy made under the lock, so the test can walk it while a run on another thread is
  // still adding calls.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Blocks until a step has reached its hold. held_ is not lowered again, so after the first hold
  // this returns at once: use one hold per test. There is no time limit, so holdOn must name a
  // step that the run really reaches.
  void waitUntilHeld() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    // An emptied holdOn differs from every step name, which is the condition the held step waits
    // for. It is changed under the mutex so that the waiting thread cannot miss it.
    holdOn.clear();
    changed_.notify_all();
  }
  // Step names as record() gets them, such as "merge" or "machineDetails", without the account.
  // Set them before the run starts, since a test assigns them without the lock.
  std::string throwOn, holdOn;
  bool mergeFails = false;

 private:
  void record(const std::string& name, const std::string& account) {
    std::unique_lock lock(mutex_);
    // Recorded ahead of the throw and the hold, so a step that fails or is stuck is still listed.
    calls_.push_back(name + " " + account);
    // Unwinding releases the lock, so calls() can be used after the throw.
    if (name == throwOn) throw std::runtime_error("step failed");
    if (name == holdOn) {
      held_ = true;
      changed_.notify_all();
      // The wait gives up the mutex while it sleeps, which lets calls() and release() work during
      // a hold.
      changed_.wait(lock, [this, &name] { return holdOn != name; });
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool held_ = false;
};

class RecordDatabaseTest : public ::testing::Test {
 protected:
  // The resource hands out path patterns in which the account's name takes the place of %@. With
  // "ann", the LDBFolder entry leads to users/ann/LDB below the temporary state folder.
  RecordDatabaseTest()
      : resource_(PlistDict{{"LDBFolder", state("users/%@/LDB")},
                            {"LDBDetailsFilePath", state("users/%@/LDB/LDBDetails.plist")},
                            {"BGFilePath", state("BG.plist")},
                            {"LDBMergeFolderPath", state("users/%@/LDBMerge")},
                            {"LDBTempFolderPath", state("users/%@/LDBTemp")},
                            {"UserDetailsPath", state("users/%@/UserDetails.plist")},
                            {"ApplicationRootFolderPath", state("")},
                            {"RootUserFolder", state("users/%@")},
                            {"MultiplePCStateFilePath", state("MultiplePCState.plist")},
                            {"MagicFile", state("InternalSupport")},
                            {"ZtsUserDetails", state("users/%@/ZtsUserDetails.plist")},
                            {"DefaultKeyPath", state("users/%@/DefaultKey")},
                            {"EncryptionKeyPath", state("users/%@/EncryptionKey")},
                            {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"},
                            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
                            {"ExecuterPathZTS", "/opt/zts"},
                            {"ExecuterPathDedupZTS", "/opt/dedup"},
                            {"SchedulerExecuterPath", "/opt/scheduler"}}) {}

  // An empty argument gives the state folder itself, which table-driven tests delete to start each
  // case from nothing.
  std::string state(const std::string& relative) const { return dir_.path() + "/state/" + relative; }
  // The result is dereferenced without a check, here and in the two helpers below, so pass only
  // account names for which a path exists.
  std::string folder(const std::string& account) const { return *velmor::daemon::RecordDatabasePaths::folder(account); }
  std::string record(const std::string& account) const {
    return *velmor::daemon::RecordDatabasePaths::recordDatabase(account);
  }
  std::string detailsPath(const std::string& account) const {
    return *velmor::daemon::RecordDatabasePaths::details(account);
  }

  // A failed ASSERT in a void helper ends the helper, not the test that called it. The test goes
  // on and may report further failures that follow from this one.
  void writePlist(const std::string& path, const PlistDict& root) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(root)));
  }
  // A details file with a password and the given keys.
  void writeDetails(const std::string& account, PlistDict values) {
    // emplace keeps a key that is already there, so a test that passes its own password or user
    // name keeps it.
    values.emplace("Password", velmor::encryptedString("secret"));
    values.emplace("User Name", account);
    writePlist(detailsPath(account), values);
  }
  // Gives an empty dictionary when nothing can be read, so a count of 0 does not tell a missing
  // key from a missing file.
  PlistDict details(const std::string& account) {
    return platform::LockedPlist::read(detailsPath(account)).value_or(PlistDict{});
  }
  void writePending(const PlistDict& root) { writePlist(state("BG.plist"), root); }
  PlistDict pending() { return platform::LockedPlist::read(state("BG.plist")).value_or(PlistDict{}); }
  // Order and repeats are kept: {"a", "b", "a"} is written as three entries, which is how tests
  // list an account twice.
  static PlistDict pendingUsers(const std::vector<std::string>& users) {
    return PlistDict{{"Users", PlistArray(users.begin(), users.end())}};
  }

  std::unique_ptr<velmor::VDDatabaseWrapper> wrapper() {
    auto w = std::make_unique<velmor::VDDatabaseWrapper>();
    // The pause function does nothing, so a wait that the wrapper makes through it costs the test
    // no time.
    w->setPause([](std::chrono::milliseconds) {});
    return w;
  }
  // The record database of the account with rows (stored path, size).
  void makeRecordDatabase(const std::string& account, const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    auto w = wrapper();
    ASSERT_TRUE(w->initializeDatabaseAtPath(folder(account), account, true, nullptr));
    for (const auto& [path, size] : rows)
      ASSERT_TRUE(w->insertRecord({path, "d", size, "NA", "NA", 0, "NA", "NA"}, false, true));
    // Closed here so that the code under test opens the file with no connection of the helper's
    // still on it. Empty rows leave a database without records.
    w->closeDatabase();
  }
  // A finished change file of inserts; its path.
  std::string makeChangeFile(const std::string& account, const std::vector<std::pair<std::string, std::int64_t>>& rows) {
    auto w = wrapper();
    std::string path;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(w->initializeDatabaseAtPathFor1000(folder(account), account, false, nullptr, &path));
    for (const auto& [p, size] : rows) EXPECT_TRUE(w->insertRecord({p, "d", size, "NA", "NA", 0, "bk", "NA"}, false, false));
    w->unInitializeDatabase();
    // The file is written under a name ending in ".progress" and carries the shorter one once
    // finished: "x.dkt.progress" becomes "x.dkt". This must come after unInitializeDatabase().
    return path.substr(0, path.size() - std::string(".progress").size());
  }
  // An empty list means either no rows or a database that did not open. Sorting by path makes the
  // result independent of insertion order, so tests can compare whole vectors.
  std::vector<std::string> recordedPaths(const std::string& account) {
    std::vector<std::string> paths;
    velmor::Database db(record(account));
    if (!db.openWithOutKey()) return paths;
    auto rs = db.executeQuery("SELECT FILEPATH FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next()) paths.push_back(rs->stringForColumnIndex(0));
    return paths;
  }

  // The order of these members matters. The resource's patterns are built from dir_, so the folder
  // must be constructed first, and it is destroyed last. A controller in a derived fixture goes
  // before host_, which it refers to.
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  FakeRecordDatabaseHost host_;
};

}  // namespace consoletest
