// The local destination followed over a fake volume list: the same device rewrites and relabels, another
// device resets the local restore sets, a read-only volume drops the permission marker, and an ejection
// during a local backup stops it and keeps the volume listed.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app/shell/DestinationDrive.h"
#include "common/apphelpers/AppLocalizedString.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using velmor::app::DestinationDrive;
using Change = DestinationDrive::Change;
using Log = std::vector<std::string>;

struct RecordingLocalBackup : velmor::app::LocalBackupViewController {
  explicit RecordingLocalBackup(Log& log) : log(log) {}
  void stopProcess() override { log.push_back("local.stopProcess"); }
  void stopLocalBackup() override { log.push_back("local.stop"); }
  void addLastSelectedDestinationVolumeIfEjected(const std::string& volume) override {
    log.push_back("local.ejected(" + volume + ")");
  }
  void removeLastSeletedVolumeFromMenu() override { log.push_back("local.removeLast"); }
  void selectVolumeRow() override { log.push_back("local.select(" + mLocalVolume() + ")"); }
  Log& log;
};

class DestinationDriveTest : public ::testing::Test {
 protected:
  DestinationDrive make() {
    velmor::app::AppScreens screens;
    screens.localBackup = &local;
    DestinationDrive::Hooks hooks;
    hooks.volumesRoot = [] { return std::string("/Volumes"); };
    hooks.exists = [this](const std::string& path) { return mounted.count(path) > 0; };
    hooks.isWritable = [this](const std::string& path) { return writable.count(path) > 0; };
    hooks.setDestinationDrive = [this](const std::string& path) {
      const bool changed = path != device;
      device = path;
      return changed;
    };
    hooks.openLocalDatabase = [this](const std::string& path) {
      log.push_back("openDatabase(" + path + ")");
    };
    return DestinationDrive(state, screens, nullptr,
                            {dir.file("destDrive"), dir.file("permission"), dir.file("restoreSet"),
                             dir.file("restoreSize"), dir.file("mpc.plist")},
                            hooks);
  }
  std::string destination() const { return testsupport::TempDir::read(dir.file("destDrive")); }
  bool marker() const { return std::filesystem::exists(dir.file("permission")); }

  testsupport::TempDir dir;
  Log log;
  velmor::app::VDMainControllerState state;
  RecordingLocalBackup local{log};
  std::set<std::string> mounted{"/Volumes/A", "/Volumes/B"};
  std::set<std::string> writable{"/Volumes/A"};
  std::string device;
};

TEST_F(DestinationDriveTest, SameDeviceOtherDeviceAndReadOnlyVolumes) {
  auto drive = make();
  local.setMLocalVolume("A");
  EXPECT_EQ(drive.destinationDriveDidChange(std::nullopt, false), Change::DeviceChanged);
  EXPECT_EQ(destination(), "/Volumes/A");
  EXPECT_TRUE(marker());
  EXPECT_EQ(drive.label(), DestinationDrive::backupPathLabel(
                               "/Volumes/A", velmor::app::DKLocalizedString("ApplicationName")));

  // The same device again: rewritten and relabelled, no database opened.
  log.clear();
  EXPECT_EQ(drive.destinationDriveDidChange(std::nullopt, false), Change::SameDevice);
  EXPECT_EQ(log, (Log{"local.removeLast"}));

  // Another, read-only device: the marker goes, the local restore sets go, its database opens.
  dir.write("restoreSet", "x");
  local.setMLocalVolume("B");
  log.clear();
  EXPECT_EQ(drive.destinationDriveDidChange(std::nullopt, false), Change::DeviceChanged);
  EXPECT_EQ(destination(), "/Volumes/B");
  EXPECT_FALSE(marker());
  EXPECT_FALSE(std::filesystem::exists(dir.file("restoreSet")));
  EXPECT_EQ(log, (Log{"local.removeLast", "openDatabase(/Volumes/B)"}));

  // The previous volume went away and another was picked: written without the menu or the database.
  local.setMLocalVolume("A");
  log.clear();
  EXPECT_EQ(drive.destinationDriveDidChange(std::string("/Volumes/B"), false), Change::Replaced);
  EXPECT_EQ(destination(), "/Volumes/A");
  EXPECT_TRUE(log.empty());
}

TEST_F(DestinationDriveTest, AnEjectionDuringALocalBackupStopsItAndKeepsTheVolumeListed) {
  auto drive = make();
  local.setMLocalVolume("A");
  drive.destinationDriveDidChange(std::nullopt, false);
  mounted.erase("/Volumes/A");
  local.setMBackupRunning(true);
  log.clear();
  EXPECT_EQ(drive.destinationDriveDidChange(std::nullopt, false), Change::Ejected);
  EXPECT_EQ(log, (Log{"local.stop", "local.ejected(A)"}));
  EXPECT_TRUE(state.mIsDiskEjectedWhileBackupIsInprogress);
  EXPECT_EQ(destination(), "/Volumes/A");
  EXPECT_EQ(DestinationDrive::getInstallationVolume(), "/");
}

// At a storage-service sign-in the kept destination is taken when mounted and named in the account's
// multiple-computer entry (made when missing, else only its volume changes); an unmounted one is listed
// as ejected and nothing is written; without one the installation volume is proposed only when it may
// hold the local backups.
TEST_F(DestinationDriveTest, TheSignInKeepsAMountedDestinationAndNamesItInTheAccountsEntry) {
  auto entry = [this]() -> platform::PlistDict {
    const auto state = platform::PropertyList::readDictionary(dir.file("mpc.plist"));
    if (!state || !state->count("ann")) return {};
    return *state->at("ann").asDict();
  };
  auto drive = make();
  EXPECT_EQ(drive.chooseDestinationAtSignIn("ann", "ann-laptop"), std::nullopt)
      << "the start-up volume may not be written and holds no local backups";
  EXPECT_FALSE(std::filesystem::exists(dir.file("destDrive")));
  EXPECT_TRUE(entry().empty());
  writable.insert("/");
  EXPECT_EQ(drive.chooseDestinationAtSignIn("ann", "ann-laptop"), "/");
  EXPECT_EQ(destination(), "/");

  dir.write("destDrive", "/Volumes/B");
  log.clear();
  EXPECT_EQ(drive.chooseDestinationAtSignIn("ann", "ann-laptop"), "/Volumes/B");
  EXPECT_EQ(device, "/Volumes/B");
  EXPECT_EQ(log, (Log{"local.select(B)"}));
  EXPECT_FALSE(marker()) << "B is read-only";
  EXPECT_EQ(entry(), (platform::PlistDict{{"EnableMultipleMacBackupKey", platform::PlistValue("1")},
                                          {"MultipleMacFolderName", platform::PlistValue("ann-laptop")},
                                          {"LocalBackupPath", platform::PlistValue("B")}}));
  EXPECT_EQ(drive.label(), DestinationDrive::backupPathLabel(
                               "/Volumes/B", velmor::app::DKLocalizedString("ApplicationName")));

  dir.write("destDrive", "/Volumes/A");
  EXPECT_EQ(drive.chooseDestinationAtSignIn("ann", "renamed"), "/Volumes/A");
  EXPECT_TRUE(marker());
  EXPECT_EQ(entry().at("LocalBackupPath").stringValue(), "A");
  EXPECT_EQ(entry().at("MultipleMacFolderName").stringValue(), "ann-laptop")
      << "an existing entry keeps its folder";

  mounted.erase("/Volumes/A");
  log.clear();
  EXPECT_EQ(drive.chooseDestinationAtSignIn("ann", "ann-laptop"), std::nullopt);
  EXPECT_EQ(log, (Log{"local.ejected(A)"}));
}

}  // namespace
