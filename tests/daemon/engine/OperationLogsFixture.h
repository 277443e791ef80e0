// One operation's logs in a temporary world: a profile home and the daemon's state folder, a resource whose
// path keys lead there, the storage-utility stand-in for the session upload, a fake daemon host, a fixed
// clock (7 March 2024, 10:15:00 UTC), a fixed computer name and the dates in UTC. Running as root, the
// profile's files go to a user id of their own (4321), so owners and modes are checked for real.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/VelmorUserData.h"
#include "daemon/engine/OperationProgressMessages.h"
#include "daemon/engine/OperationStatusData.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "daemon/engine/VelmorOperationLogsController.h"
#include "platform/Clock.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/FakeEngineHost.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon::enginetest {

constexpr const char* kAccount = "jane.doe";
// Holds a space on purpose of the paths built from it, such as SessionUpload/Janes Laptop, so
// joined paths and arguments have to keep it in one piece.
constexpr const char* kComputer = "Janes Laptop";

// sys_days gives midnight UTC of the day and the hours and minutes are added to it, so the result
// does not depend on the machine's own time zone.
inline std::chrono::system_clock::time_point logsTestTime() {
  using namespace std::chrono;
  return sys_days{year{2024} / March / 7} + hours{10} + minutes{15};
}

// The counts a manager hands over at the end, under the names its status data uses.
struct Counts {
  // Tests fill these with designated initializers, which C++ accepts only in declaration order:
  // moving a field here breaks calls such as Counts{.considered = 3, .success = 2, .sync = 1,
  // .bytes = 1036}. Fields left out stay zero.
  std::uint64_t considered = 0, success = 0, sync = 0, failure = 0, bytes = 0, notFound = 0;
  bool mismatch = false;
  // The one value in bytes goes into both size totals, the considered and the transferred one, so
  // a test built on Counts cannot tell the two apart. The keys come from
  // OperationStatusData::statsData and are not spelled out here.
  nlohmann::json toJson() const {
    VelmorCoreOperationStatsModel stats;
    stats.setFileCountConsideredForEngine(considered);
    stats.setFileCountSuccessForEngine(success);
    stats.setFileCountSyncForEngine(sync);
    stats.setFileCountFailureForEngine(failure);
    stats.setTotalBackedUpSizeConsideredForEngine(bytes);
    stats.setTotalBackedUpFileSizeForEngine(bytes);
    stats.setFileCountSpecialErrorForEngine(notFound);
    stats.setDidFailureCountMismatchOccur(mismatch);
    return OperationStatusData::statsData(stats);
  }
};

// The constructor changes process-wide state (the TZ variable, the format time zone, the system
// info root) and the destructor resets it, so two of these fixtures must not be alive in one
// process at the same time.
class OperationLogsFixture : public ::testing::Test {
 protected:
  // Values made with dir_.file are full paths inside the temporary folder, while the others keep
  // their %@ places for the code that reads the key. sessionLogs(), writeBackupSet() and
  // uploadFolder() spell out the same folders by hand, so a path changed here has to change there
  // too.
  OperationLogsFixture()
      : resource_(platform::PlistDict{
            {"ApplicationName", "Velmor"},
            {"CFBundleVersion", "2.1"},
            {"ReleaseDate", "05/01/2024"},
            {"SessionLogsFolderPath", "%@/.local/share/velmor/SessionLogs"},
            {"ApplicationUserDefault", "%@/.config/velmor/Velmor.plist"},
            {"BackupsetPath", "%@/.local/share/velmor/%@/BackupSet.plist"},
            {"LocalBackupsetPath", "%@/.local/share/velmor/%@/LocalBackupSet.plist"},
            {"NetworkBackupsetPath", "%@/.local/share/velmor/%@/NetworkBackupSet.plist"},
            {"RestoresetPath", "%@/.local/share/velmor/%@/RestoreSet.plist"},
            {"LocalRestoresetPath", "%@/.local/share/velmor/%@/LocalRestoreSet.plist"},
            {"RestoresetPathTS", "%@/.local/share/velmor/%@/RestoreSetTS.plist"},
            {"RestoresetPathSnapShot", "%@/.local/share/velmor/%@/RestoreSetSnapshot.plist"},
            {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
            {"RootUserFolder", dir_.file("state/users/%@")},
            {"NotificationDetailsRootFilePath", dir_.file("state/users/%@/NotificationDetails.plist")},
            {"BackupFailCountFilePath", dir_.file("state/users/%@/BackupFailCount.plist")},
            {"DeamonPreferencePath", dir_.file("state/DaemonPreferences.plist")},
            {"SystemIdleStateFilePath", dir_.file("run/SystemIdle")},
            {"ExecuterPathZTS", testsupport::StandInUtility::program()},
            {"ExecuterPath", testsupport::StandInUtility::program()},
            {"DaemonTraceFilePath", dir_.file("DaemonTrace.log")},
            {"ProxySetting", dir_.file("ProxySettings.plist")},
            {"ApplicationRootFolderPath", dir_.file("root")},
            {"NonSSLPort", "873"},
            {"VelmorSettingsFile", dir_.file("settings.plist")},
            {"ApplicationFullName", "Velmor"},
            {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
            {"LoginDetailsFilePath", "%@/.config/velmor/%@/LoginDetails.plist"},
            {"DestinationDrivePath", "%@/.local/share/velmor/%@/DestinationDrive.plist"},
            {"UserDetailsPath", dir_.file("state/users/%@/UserDetails.plist")},
            {"UserInfoPath", dir_.file("state/users/%@/UserInfo.plist")},
            {"PlanFilePath", dir_.file("state/users/%@/Plan.txt")},
            {"AccountTypeFilePath", dir_.file("state/users/%@/AccountType.txt")},
            {"AccountCanceledFilePath", dir_.file("state/users/%@/AccountCanceled")},
            {"EmailNotificationAccountCanceledFilePath", dir_.file("state/users/%@/EmailNotificationCount.plist")},
            {"SchedulerSettingsFile", dir_.file("state/SchedulerSettings.plist")},
            {"LastBackupStatus", dir_.file("state/users/%@/LastBackupStatus")},
        }) {
    // tzset reads TZ, so the variable has to be set first. It covers the C library's local time;
    // DKUtility's formats take their zone from the separate call below.
    setenv("TZ", "UTC", 1);
    ::tzset();
    DKUtility::setFormatTimeZone(std::string("UTC"));
    // The quotes keep the name with its space as one value. The file lies under system/, which the
    // next call makes the root for system information, so the computer's name does not come from
    // the machine running the test.
    dir_.write("system/etc/machine-info", std::string("PRETTY_HOSTNAME=\"") + kComputer + "\"\n");
    DKUtility::setSystemInfoRootForTesting(dir_.file("system"));
    // The manual clock stands at this moment until a test advances it, which makes the times in
    // the logs repeatable.
    clock_->setSystemNow(logsTestTime());
    std::filesystem::create_directories(dir_.file("home"));
    profile_.name = "jane";
    profile_.home = dir_.file("home");
    // A process that is not root cannot give files to another user, so the profile then takes the
    // process's own ids. As root it gets 4321 and 4322, two different numbers, so a mix-up of user
    // and group shows.
    profile_.uid = ::geteuid() == 0 ? 4321 : ::geteuid();
    profile_.gid = ::geteuid() == 0 ? 4322 : ::getegid();
    services_->setStoragePort(profile_.name, "443");
    services_->setTypeOfUser(kAccount, 0);
  }
  // This body runs before the members are destroyed, so the system info root is reset while the
  // temporary folder it points into still exists. tzset comes after unsetenv to make the C library
  // drop UTC.
  ~OperationLogsFixture() override {
    DKUtility::setSystemInfoRootForTesting("");
    DKUtility::setFormatTimeZone(std::nullopt);
    unsetenv("TZ");
    ::tzset();
  }

  // The model of an operation as the main controller fills it.
  static std::shared_ptr<VelmorOperationDataModel> model(int type, int detailed, int startType,
                                                         int serverType = 0) {
    // The type also picks the trace name from the array below, so it has to be 0 to 3; for example
    // type 2 gives OnlineRestore. A larger or negative value would read outside the array.
    auto m = std::make_shared<VelmorOperationDataModel>();
    m->setOperationType(type);
    m->setOperationDetailedType(detailed);
    m->setOperationStartType(startType);
    m->setServerType(serverType);
    static const char* names[] = {"OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"};
    m->setOperationNameForTrace(names[type]);
    return m;
  }
  // A storage-service account (server type 0) with the default key, or an older rsync account (3).
  static VelmorUserData account(int serverType = 0) {
    VelmorUserData user;
    user.setUserName(kAccount);
    // The & and = in the password have a meaning of their own in form-encoded text, so a password
    // put there without escaping would be cut into pieces.
    user.setPassword(encryptedString("pa&ss=word"));
    user.setEncodedPwd("encoded-secret");
    user.setZTSServerIP("storage.example.com");
    user.setPort("--port=443");
    user.setMpcName(kComputer);
    user.setServerType(serverType);
    // The flag follows from the server type: 3 switches it off and other values leave it on. A
    // test for type 3 has to pass the same number to model(), as nothing ties the two together.
    user.setIsZTSUser(serverType != 3);
    user.setIsDefaultKeyAccount(true);
    return user;
  }

  // The operation's logs, started as the main controller starts them.
  std::unique_ptr<VelmorOperationLogsController> logs(
      const std::shared_ptr<VelmorOperationDataModel>& model, const VelmorUserData& user = account(),
      const std::optional<nlohmann::json>& restoreSet = std::nullopt) {
    // The controller is given a plain pointer to host_, so it has to be gone before the fixture
    // is. Tests keep it in a local variable, which ends with the test body.
    auto logs = std::make_unique<VelmorOperationLogsController>(&host_, clock_);
    logs->initializeLogsInfoWithUserData(user, profile_.name,
                                         OperationLogs::Details{model, restoreSet, profile_});
    logs->setNotifySpecialFailureState(true);
    return logs;
  }

  // The completion message the main controller builds from the manager's end.
  nlohmann::json completion(const VelmorOperationDataModel& model, int status, const Counts& counts,
                            const std::optional<nlohmann::json>& error = std::nullopt,
                            const VelmorUserData& user = account()) const {
    OperationProgressMessages messages(nullptr, clock_);
    // Of the user only the name is read here; the types come from the model and the profile name
    // is the one logs() uses, so the message and the logs speak of the same operation.
    OperationProgressMessages::Identity identity{model.operationType(), model.operationDetailedType(),
                                                 model.operationStartType(), user.userName(), profile_.name};
    messages.initializeOpProgressDict(identity, model);
    nlohmann::json statusData = {{"statsData", counts.toJson()}};
    // Without an error the errorData key is left out altogether and is not stored as null.
    if (error) statusData["errorData"] = *error;
    return messages.completionMessageWithStatus(status, statusData);
  }
  static nlohmann::json errorData(std::int64_t code, const std::string& description, int failureType = 1) {
    VelmorOperationErrorDataModel error;
    error.setErrorCode(code);
    error.setErrorDescription(description);
    // The number is cast without a range check, so a caller has to pass a value that
    // OperationFailureType knows.
    error.setFailureType(static_cast<OperationFailureType>(failureType));
    return OperationStatusData::errorData(error);
  }

  // A property list in the profile's home (parents made) as the user's programs leave it.
  std::string writeHomePlist(const std::string& relative, const platform::PlistValue& value) const {
    // The relative path must not start with a slash, since one is added here.
    const std::string path = profile_.home + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string. After a failed write the path is still returned.
    EXPECT_TRUE(platform::PropertyList::writeFile(path, value, 0644)) << path;
    return path;
  }
  // Stores the paths as an array of strings in the order given. The file name has to match the set
  // the operation reads: BackupSet.plist ends up as .local/share/velmor/jane.doe/BackupSet.plist
  // in the home, where the BackupsetPath key leads.
  std::string writeBackupSet(const std::string& fileName, const std::vector<std::string>& paths) const {
    platform::PlistArray array;
    for (const auto& p : paths) array.emplace_back(p);
    return writeHomePlist(std::string(".local/share/velmor/") + kAccount + "/" + fileName,
                          platform::PlistValue(array));
  }

  std::string sessionLogs() const { return profile_.home + "/.local/share/velmor/SessionLogs"; }
  std::string uploadFolder() const {
    return dir_.file(std::string("state/users/") + kAccount + "/SessionUpload/" + kComputer);
  }
  // A file the session upload stored on the stand-in's server.
  std::string uploaded(const std::string& relative) const {
    // The relative part brings its own leading slash: "/log/x.txt" becomes
    // "/backup_restore_logs_do_not_delete/Janes Laptop/log/x.txt". Wait for the uploads before
    // calling this, or the file may not be there yet.
    return utility_.stored(kAccount,
                           std::string("/backup_restore_logs_do_not_delete/") + kComputer + relative);
  }
  static std::string read(const std::string& path) { return testsupport::TempDir::read(path); }
  static bool exists(const std::string& path) { return testsupport::TempDir::exists(path); }
  // lstat looks at a link itself and not at its target. The mask keeps the permission bits with
  // setuid, setgid and sticky, and drops the file type. A missing file gives 0.
  static mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // A missing file gives the largest user id, because 0 would look like a file owned by root.
  static uid_t ownerOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }

  // Has to stay the first member: the initializer of resource_ calls dir_.file, and members are
  // built in declaration order. Being destroyed last, the folder also outlives the members below
  // it.
  testsupport::TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::FakeDaemonServices::Scoped services_;
  testsupport::StandInUtility utility_;
  testsupport::EngineTraceCapture trace_;
  testsupport::FakeEngineHost host_;
  // Shared with the logs controller and the completion message, so one advance() in a test moves
  // the time for both.
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  OperationProfile profile_;
};

}  // namespace velmor::daemon::enginetest
