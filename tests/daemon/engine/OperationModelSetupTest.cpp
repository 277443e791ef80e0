/*
 * Checks how an operation request is turned into the data model for the engine, and how the
 * account record changes on the way. The fixture puts a made-up table of mounted volumes in place,
 * and the tests then pass requests to setOperationDataObjectWithDict, which gives back nothing on
 * success and an error text on refusal. The record is both input and output: it supplies the
 * account and computer names, and restores write the request's device into it. Some tests
 * therefore reuse one record to see what carries over, while others start with a fresh one. The
 * last two tests cover requests that are refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/DKUtilityFiles.h"
#include "daemon/engine/OperationAccountRecord.h"
#include "daemon/engine/OperationModelSetup.h"
#include "daemon/engine/RestoreDestination.h"
#include "tests/daemon/engine/OperationFilesFixture.h"

namespace velmor::daemon::model_setup_test {
namespace {

using nlohmann::json;

// The model and record are members, so calls to fill() within one test build on what earlier calls
// left there; gtest makes a new fixture for each test.
class OperationModelSetupTest : public enginetest::OperationFilesFixture {
 protected:
  void SetUp() override {
    platform::VolumeMonitorOptions options;
    // Three volumes: the root, a FAT drive at /media/USB and an ext4 drive at /media/Disk, both
    // with the root (id 22) as parent. The drive tests depend on these paths and file systems. The
    // write returns the file's path, which becomes the table to read.
    options.mountInfoPath = dir_.write("mountinfo",
                                       "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                       "32 22 8:17 / /media/USB rw - vfat /dev/sdb1 rw\n"
                                       "33 22 8:33 / /media/Disk rw - ext4 /dev/sdc1 rw\n");
    options.volumesRoot = "/media";
    // Answers that nothing is known about a device, so the result does not hang on the hardware of
    // the machine running the tests.
    options.deviceProbe = [](unsigned, unsigned) { return std::optional<platform::DeviceFacts>(); };
    // This setting is process-wide and stays until it is cleared, which is why TearDown resets it.
    DKUtility::setVolumeMonitorOptionsForTesting(options);
    record_.setUserName("acct");
    record_.setMpcName("Office Mac");
  }
  void TearDown() override { DKUtility::setVolumeMonitorOptionsForTesting(std::nullopt); }

  // The server type is fixed at 3 and the user at acct. Without data the request carries an empty
  // object for operationData, not null.
  static CoreOperationRequest request(int type, int detailedType, json data = json::object(),
                                      int startType = 0) {
    return CoreOperationRequest(json{{"operationType", type},
                                     {"operationDetailedType", detailedType},
                                     {"operationStartType", startType},
                                     {"serverType", 3},
                                     {"userName", "acct"},
                                     {"operationData", std::move(data)}});
  }
  std::optional<std::string> fill(const CoreOperationRequest& r) {
    return OperationModelSetup::setOperationDataObjectWithDict(model_, record_, r, profile_);
  }
  // The content is the bare path as text in spite of the file's ending. Callers add a line end,
  // and the tests expect the drive without it.
  void writeDriveFile(const std::string& text) {
    dir_.write("home/.local/share/velmor/acct/DestinationDrive.plist", text);
  }

  VelmorOperationDataModel model_;
  VelmorUserData record_;
};

TEST_F(OperationModelSetupTest, EveryOperationTakesTheRequestsTypesAndATraceName) {
  const char* names[] = {"OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"};
  for (int type = 0; type <= 3; ++type) {
    VelmorOperationDataModel model;
    VelmorUserData record;
    record.setUserName("acct");
    record.setMpcName("Mac");
    // The failed state and error code are left over on purpose: the setup has to put the model
    // back to running with code 0, as checked below.
    model.setOperationCurrentState(VelmorOperationDataModel::kStateFailed);
    model.setOperationErrorCode(1005);
    // Local backups and local restores have detailed types of their own, 8 and 10; for types 0 and
    // 2 the detailed type used here equals the type. The same data goes to all four, so backups
    // have to cope with a restore location and online operations with a drive.
    const auto r = request(type,
                           type == 1   ? 8
                           : type == 3 ? 10
                                       : type,
                           {{"isRemoteAction", true},
                            {"restoreLocation", dir_.file("to")},
                            {"localBackupDestination", "/media/Disk"}},
                           1);
    ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(model, record, r, profile_), std::nullopt)
        << type;
    EXPECT_EQ(model.operationType(), type);
    EXPECT_EQ(model.operationDetailedType(), type == 1 ? 8 : type == 3 ? 10 : type);
    EXPECT_EQ(model.operationStartType(), 1);
    EXPECT_EQ(model.serverType(), 3);
    EXPECT_EQ(model.operationNameForTrace(), names[type]);
    EXPECT_EQ(model.operationCurrentState(), VelmorOperationDataModel::kStateRunning);
    EXPECT_EQ(model.operationErrorCode(), 0);
    EXPECT_TRUE(model.isOpStartedFromRemote());
  }
  // A request without isRemoteAction counts as started locally.
  ASSERT_EQ(fill(request(0, 0)), std::nullopt);
  EXPECT_FALSE(model_.isOpStartedFromRemote());
  // A type past 32 bits never wraps into a valid one.
  VelmorOperationDataModel wide;
  // 4294967296 is 2 to the power of 32 and would be cut to 0, an online backup; 4294967298 would
  // be cut to 2. Both have to become -1 instead. The returned value is not looked at, since just
  // the types matter here.
  OperationModelSetup::setOperationDataObjectWithDict(
      wide, record_,
      CoreOperationRequest(json{{"operationType", 4294967296LL}, {"operationDetailedType", 4294967298LL}}),
      profile_);
  EXPECT_EQ(wide.operationType(), -1);
  EXPECT_EQ(wide.operationDetailedType(), -1);
}

TEST_F(OperationModelSetupTest, BackupsSendTheComputerFolderAndFindTheirDrive) {
  ASSERT_EQ(fill(request(0, 0)), std::nullopt);
  // The folder sent to the engine is the computer name from the record, not something in the
  // request.
  EXPECT_EQ(model_.destinationForEngine(), "Office Mac");

  struct Row {
    const char* name;
    json data;
    // Nothing here means that no drive file exists for the row.
    std::optional<std::string> driveFile;
    std::string drive;
    // 0 is expected for the FAT drive and 1 for the ext4 one; 1 is also the value when no drive is
    // found.
    int fileSystem;
  };
  // The rows fix the order of the search: the request's drive first, then the profile's file, then
  // an empty path. "/media/Disk/" loses its closing slash, and "media/USB" is not taken as a drive
  // because it is relative.
  const Row rows[] = {
      {"drive of the request, FAT",
       {{"localBackupDestination", "/media/USB"}},
       std::nullopt,
       "/media/USB",
       0},
      {"drive of the request wins",
       {{"localBackupDestination", "/media/Disk/"}},
       "/media/USB\n",
       "/media/Disk",
       1},
      {"drive of the profile's file", json::object(), "/media/USB\n", "/media/USB", 0},
      {"no drive anywhere", json::object(), std::nullopt, "", 1},
      {"a relative drive names none", {{"localBackupDestination", "media/USB"}}, std::nullopt, "", 1},
  };
  for (const Row& row : rows) {
    // Clears the file an earlier row wrote; otherwise "no drive anywhere" would still find
    // /media/USB. Removing a file that is not there is no error.
    std::filesystem::remove(homeFile(".local/share/velmor/acct/DestinationDrive.plist"));
    if (row.driveFile) writeDriveFile(*row.driveFile);
    VelmorOperationDataModel model;
    // A missing drive is no failure at this stage: those rows also expect success, with an empty
    // path.
    ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(model, record_, request(1, 8, row.data),
                                                                  profile_),
              std::nullopt)
        << row.name;
    EXPECT_EQ(model.localBackupDrivePath(), row.drive) << row.name;
    EXPECT_EQ(model.localBackupDriveFileSystem(), row.fileSystem) << row.name;
    // The drive type is 2 in all rows, even in those without a drive.
    EXPECT_EQ(model.localBackupDriveType(), 2) << row.name;
    EXPECT_EQ(model.operationDetailedType(), 8) << row.name;
    EXPECT_EQ(model.destinationForEngine(), "Office Mac") << row.name;
  }
}

TEST_F(OperationModelSetupTest, OnlineRestoresTakeDeviceSnapshotTrashAndVersionData) {
  // A device already on the record, to show that an online restore replaces it.
  record_.setDeviceID("own-device");
  // The path goes through a "restored" folder that this test does not make and ends in a slash. It
  // has to be reduced to the plain restore-here, which the setup then creates.
  const std::string location = dir_.file("restored/../restore-here/");
  ASSERT_EQ(fill(request(2, 5,
                         {{"restoreLocation", location},
                          {"deviceID", "D9"},
                          {"nickName", "Old Mac"},
                          {"snapShotEndDate", "1700000000000000"}})),
            std::nullopt);
  // The engine is told "/" for an online restore; the folder the user chose is kept apart in
  // restoreDestinationPath.
  EXPECT_EQ(model_.destinationForEngine(), "/");
  EXPECT_EQ(model_.restoreDestinationPath(), dir_.file("restore-here"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.file("restore-here")));
  EXPECT_EQ(model_.snapShotEndDate(), "1700000000000000");
  // The request's device and nickname are written into the account record and not into the model.
  EXPECT_EQ(record_.deviceID(), "D9");
  EXPECT_EQ(record_.mpcName(), "Old Mac");

  // Without them the restore has neither (the restored folder is then named after the account).
  VelmorOperationDataModel plain;
  // The record still holds D9 and Old Mac from the call above. A request without a device has to
  // empty both, or this restore would read from the previous one's device.
  ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(
                plain, record_, request(2, 2, {{"restoreLocation", location}}), profile_),
            std::nullopt);
  EXPECT_EQ(record_.deviceID(), "");
  EXPECT_EQ(record_.mpcName(), "");
  EXPECT_EQ(plain.snapShotEndDate(), "");

  struct TrashRow {
    json data;
    int want;
  };
  // What counts is that newDBZTS is present, not what it says: "0" gives type 1 just as "1" does,
  // and leaving it out gives 0.
  const TrashRow trash[] = {{{{"newDBZTS", "0"}}, 1}, {{{"newDBZTS", "1"}}, 1}, {json::object(), 0}};
  for (const TrashRow& row : trash) {
    VelmorOperationDataModel model;
    json data = row.data;
    data["restoreLocation"] = location;
    ASSERT_EQ(
        OperationModelSetup::setOperationDataObjectWithDict(model, record_, request(2, 3, data), profile_),
        std::nullopt);
    EXPECT_EQ(model.trashRestoreType(), row.want) << row.data.dump();
  }

  // One file's version carries its details; a set of items as of a version only its type and number.
  VelmorOperationDataModel oneFile;
  // Detailed type 6 with version restore type 1 is the case of a single file, where name, date and
  // both sizes are copied.
  ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(
                oneFile, record_,
                request(2, 6,
                        {{"restoreLocation", location},
                         {"versionRestoreType", 1},
                         {"versionForRestore", 4},
                         {"versionRestoreFileName", "/Docs/a.txt"},
                         {"OVersionRestoreFileModificationDate", "2024-01-02"},
                         {"OVersionRestoreFileSize", "1.2 KB"},
                         {"OVersionRestoreFileSizeInBytes", 1234.0}}),
                profile_),
            std::nullopt);
  EXPECT_EQ(oneFile.versionModel().versionRestoreType(), 1);
  EXPECT_EQ(oneFile.versionModel().version(), 4);
  EXPECT_EQ(oneFile.versionModel().fileName(), "/Docs/a.txt");
  EXPECT_EQ(oneFile.versionModel().LMD(), "2024-01-02");
  EXPECT_EQ(oneFile.versionModel().size(), "1.2 KB");
  // The size is a floating-point number, yet an exact comparison works because 1234 has an exact
  // representation.
  EXPECT_EQ(oneFile.versionModel().mSizeinBytes(), 1234.0);

  VelmorOperationDataModel items;
  // The request names a file here too, but with detailed type 7 and version restore type 0 the
  // name has to stay empty in the model.
  ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(
                items, record_,
                request(2, 7,
                        {{"restoreLocation", location},
                         {"versionRestoreType", 0},
                         {"versionForRestore", 9},
                         {"versionRestoreFileName", "/Docs/a.txt"}}),
                profile_),
            std::nullopt);
  EXPECT_EQ(items.versionModel().versionRestoreType(), 0);
  EXPECT_EQ(items.versionModel().version(), 9);
  EXPECT_EQ(items.versionModel().fileName(), "");

  // Version data belongs to version restores only.
  VelmorOperationDataModel snapshot;
  // Detailed type 5 is a snapshot restore, so the 9 in the request is ignored and the version
  // keeps its default of 0.
  ASSERT_EQ(OperationModelSetup::setOperationDataObjectWithDict(
                snapshot, record_, request(2, 5, {{"restoreLocation", location}, {"versionForRestore", 9}}),
                profile_),
            std::nullopt);
  EXPECT_EQ(snapshot.versionModel().version(), 0);
}

TEST_F(OperationModelSetupTest, LocalRestoresReadFromTheDrivesFolderOfTheAccount) {
  record_.setDeviceID("own-device");
  record_.setServerRoot("own-root");
  writeDriveFile("/media/USB\n");
  const std::string location = dir_.file("to");
  // The request names no drive, so /media/USB comes from the profile's file. The engine's path is
  // the drive, then VelmorLocal, then the account name.
  ASSERT_EQ(fill(request(3, 10, {{"restoreLocation", location}})), std::nullopt);
  EXPECT_EQ(model_.localBackupDrivePath(), "/media/USB");
  EXPECT_EQ(model_.destinationForEngine(), "/media/USB/VelmorLocal/acct");
  EXPECT_EQ(model_.restoreDestinationPath(), location);
  // Without a device in the request the account's own stay.
  EXPECT_EQ(record_.deviceID(), "own-device");
  EXPECT_EQ(record_.serverRoot(), "own-root");
  EXPECT_EQ(record_.mpcName(), "Office Mac");

  VelmorOperationDataModel other;
  // The profile's file still says /media/USB, but the request's /media/Disk wins. The record is
  // the one used above, so its own values are seen being replaced.
  ASSERT_EQ(
      OperationModelSetup::setOperationDataObjectWithDict(other, record_,
                                                          request(3, 6,
                                                                  {{"restoreLocation", location},
                                                                   {"localBackupDestination", "/media/Disk"},
                                                                   {"deviceID", "D7"},
                                                                   {"nickName", "Old Mac"},
                                                                   {"versionRestoreType", 1},
                                                                   {"versionForRestore", 2},
                                                                   {"versionRestoreFileName", "/a"}}),
                                                          profile_),
      std::nullopt);
  EXPECT_EQ(other.destinationForEngine(), "/media/Disk/VelmorLocal/acct");
  EXPECT_EQ(record_.deviceID(), "D7");
  // In a local restore the device id becomes the server root as well as the device.
  EXPECT_EQ(record_.serverRoot(), "D7");
  EXPECT_EQ(record_.mpcName(), "Old Mac");
  EXPECT_EQ(other.versionModel().fileName(), "/a");
}

TEST_F(OperationModelSetupTest, NamesThatWouldLeaveTheirFoldersFailBeforeAnyFolderIsMade) {
  // The rows share this path, so a folder made by one of them would be noticed there and in the
  // rows after it.
  const std::string location = dir_.file("never-made");
  struct Row {
    const char* name;
    int type;
    json data;
  };
  // The names cover climbing up, a single inner slash, a bare ".." and a climb hidden in the
  // middle, spread over both restore types. They become parts of paths, so one that is more than a
  // plain folder name has to be refused.
  const Row rows[] = {
      {"nickName climbing up", 2, {{"nickName", "../../etc"}}},
      {"nickName of a local restore with a slash", 3, {{"nickName", "a/b"}}},
      {"deviceID climbing up", 2, {{"deviceID", ".."}}},
      {"deviceID of a local restore", 3, {{"deviceID", "x/../../y"}}},
  };
  for (const Row& row : rows) {
    VelmorOperationDataModel model;
    VelmorUserData record;
    record.setUserName("acct");
    record.setMpcName("Mac");
    json data = row.data;
    data["restoreLocation"] = location;
    // The order of steps is what matters: the names have to be checked before the restore location
    // is created, although the location itself is valid here.
    EXPECT_EQ(OperationModelSetup::setOperationDataObjectWithDict(model, record, request(row.type, 2, data),
                                                                  profile_),
              std::string(OperationAccountRecord::kInvalidAccountDetails))
        << row.name;
    EXPECT_FALSE(testsupport::TempDir::exists(location)) << row.name;
  }
  // A record without a user or computer name is refused even for a plain online backup, which has
  // no names in its request.
  VelmorUserData nameless;
  EXPECT_EQ(OperationModelSetup::setOperationDataObjectWithDict(model_, nameless, request(0, 0), profile_),
            std::string(OperationAccountRecord::kInvalidAccountDetails));
}

TEST_F(OperationModelSetupTest, ARestoreLocationThatCannotBeHadFailsTheRestore) {
  // A regular file where a folder is needed blocks even root, unlike missing permissions, so the
  // test also holds when run as root.
  dir_.write("a-file", "x");
  // In order: a relative path, an empty one, a path that is a file, a path below a file, and null,
  // which stands for a request without the key.
  for (const json& location : {json("relative/folder"), json(""), json(dir_.file("a-file")),
                               json(dir_.file("a-file/below")), json(nullptr)}) {
    for (int type : {2, 3}) {
      VelmorOperationDataModel model;
      VelmorUserData record;
      record.setUserName("acct");
      record.setMpcName("Mac");
      json data = json::object();
      // For null the key is left out, so the case tests a missing location and not a null value.
      if (!location.is_null()) data["restoreLocation"] = location;
      // Both restore types have to give the same error text for all five locations. Model and
      // record are made anew each time, so one refusal cannot influence the next.
      EXPECT_EQ(OperationModelSetup::setOperationDataObjectWithDict(
                    model, record, request(type, type == 2 ? 2 : 10, data), profile_),
                std::string(RestoreDestination::kCannotBeWritten))
          << location.dump() << " type " << type;
    }
  }
}

}  // namespace
}  // namespace velmor::daemon::model_setup_test
