/*
 * Exercises how the list of local backup destinations follows volumes that mount, unmount or are
 * missing, and how a choice is passed on. Each test scripts the recording host, calls
 * LocalBackupDestinations, then reads the shared screen state, the host's recorded posts, messages
 * and calls, and the files left on disk. The tests first build the offered list with
 * addVolumesToPopupButton, because later steps pick rows and menu items from it. A choice leaves
 * as a message for the daemon, while the permissions and the device list are read back from files.
 */
#include "app/backup/LocalBackupDestinations.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "common/db/LocalDBPathsFile.h"
#include "common/foundation/AccountSettingChange.h"
#include "platform/PropertyList.h"
#include "tests/app/backup/RecordingLocalBackupHost.h"

namespace velmor::app {
namespace {

using Names = std::vector<std::string>;
using test::RecordingLocalBackupHost;

class LocalBackupDestinationsTest : public ::testing::Test {
 protected:
  // Reads the file again on each call, so a test sees what was really stored and not a cached
  // copy.
  std::optional<platform::PlistDict> permissions() const {
    return platform::PropertyList::readDictionary(host.applicationFilePath(LocalBackupDestinations::kDrivePermissionsId));
  }
  // The device list lies beside the local folder's path, in its parent directory, not inside that
  // folder.
  std::string dbPathsFile() const {
    return platform::Paths::join(platform::Paths::parent(host.applicationFilePath(LocalBackupDestinations::kLDBLocalFolderId)),
                                 "dbpaths.xml");
  }
  void writeDeviceInfo(const std::string& id, const std::string& root) {
    platform::PropertyList::writeFile(host.applicationFilePath(LocalBackupDestinations::kDeviceInfoId),
                                      platform::PlistValue(platform::PlistDict{
                                          {"device_id", platform::PlistValue(id)}, {"server_root", platform::PlistValue(root)}}));
  }

  // The order of these members matters: destinations is built from state and host, so both must be
  // declared before it to be constructed first and destroyed last.
  RecordingLocalBackupHost host;
  LocalBackupScreenState state;
  LocalBackupDestinations destinations{state, host};
};

TEST_F(LocalBackupDestinationsTest, TheDestinationsFollowTheMountedVolumes) {
  // Of these four names only the two plain ones may be offered: the one holding a path and the
  // empty one must reach neither the menu nor the rows.
  host.mountedNames = {"USB", "Backup Disk", "../etc", ""};
  host.mounted = {"/media/USB", "/media/Backup Disk"};
  host.unwritable = {"/media/Backup Disk"};
  destinations.addVolumesToPopupButton();
  EXPECT_EQ(state.menuVolumes, (Names{"USB", "Backup Disk"}));
  EXPECT_EQ(state.volumeRows, (Names{"USB", "Backup Disk"}));
  auto rebuilt = permissions();
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(rebuilt->at("USB").stringValue(), "1");
  EXPECT_EQ(rebuilt->at("Backup Disk").stringValue(), "0");

  host.mounted.insert("/media/Card");
  // The same mount is reported twice, and the list must still gain a single "Card".
  destinations.volumeDidMount("/media/Card");
  destinations.volumeDidMount("/media/Card");
  EXPECT_EQ(state.volumeRows, (Names{"USB", "Backup Disk", "Card"}));
  EXPECT_EQ(state.menuVolumes, (Names{"USB", "Backup Disk", "Card"}));
  EXPECT_EQ(state.latestDrive, "Card");
  // A mount records a boolean beside the rebuild's texts.
  auto mounted = permissions();
  ASSERT_TRUE(mounted && mounted->at("Card").isBool());
  EXPECT_TRUE(mounted->at("Card").boolValue());
  EXPECT_EQ(mounted->at("USB").stringValue(), "1");
}

TEST_F(LocalBackupDestinationsTest, EjectingTheChosenDestinationKeepsItOfferedAndStopsWhatRunsOnIt) {
  destinations.addVolumesToPopupButton();
  host.mountedNames = {"USB", "Card"};
  destinations.volumeDidMount("/media/Card");
  destinations.chooseMenuVolume("USB");
  // Choosing a volume makes a post of its own, so the record is emptied here to leave only what
  // the unmounts add.
  host.destinationPosts.clear();
  host.restoreRunning = true;
  host.reIndexing = true;

  // USB is the chosen destination, so its ejection keeps the row, posts nothing and remembers the
  // name as last unmounted.
  destinations.volumeDidUnmount("/media/USB");
  EXPECT_EQ(state.volumeRows, (Names{"USB", "Card"}));
  EXPECT_TRUE(host.destinationPosts.empty());
  EXPECT_EQ(state.mLastUnmountedDevice, "USB");
  EXPECT_TRUE(host.diskEjected);
  // The whole record is compared, so both the order and the absence of other calls are fixed:
  // re-indexing stops before the search is cancelled.
  EXPECT_EQ(host.calls, (Names{"stopReIndexing", "cancelSearch"}));

  // Card is not the chosen one, so it leaves rows and menu, its path is posted, and the remembered
  // unmounted name is cleared although USB is still away.
  destinations.volumeDidUnmount("/media/Card");
  EXPECT_EQ(state.volumeRows, Names{"USB"});
  EXPECT_EQ(state.menuVolumes, Names{"USB"});
  EXPECT_EQ(state.selectedMenuVolume, "USB");
  ASSERT_EQ(host.destinationPosts.size(), 1u);
  EXPECT_EQ(host.destinationPosts[0], std::optional<std::string>("/media/Card"));
  EXPECT_EQ(state.mLastUnmountedDevice, "");
}

TEST_F(LocalBackupDestinationsTest, ASavedDestinationThatIsAbsentStaysOfferedUntilItMounts) {
  host.mountedNames = {"Card"};
  destinations.addVolumesToPopupButton();
  destinations.addLastSelectedDestinationVolumeIfEjected(std::string("USB"));
  EXPECT_EQ(state.selectedMenuVolume, "USB");
  EXPECT_EQ(state.volumeRows, (Names{"Card", "USB"}));
  EXPECT_EQ(state.mLastUnmountedDevice, "USB");
  // The returning volume already has a row, so mounting must only clear the ejected mark, not add
  // a second "USB".
  destinations.volumeDidMount("/media/USB");
  EXPECT_EQ(state.volumeRows, (Names{"Card", "USB"}));
  EXPECT_EQ(state.mLastUnmountedDevice, "");

  // Another ejected destination, then a confirmed one: the ejected one leaves the menu.
  destinations.addLastSelectedDestinationVolumeIfEjected(std::string("Old"));
  destinations.removeLastSeletedVolumeFromMenu();
  EXPECT_EQ(state.menuVolumes, (Names{"Card", "USB"}));
  EXPECT_EQ(state.volumeRows, (Names{"Card", "USB"}));
  // Names that are no volume are not offered.
  destinations.addLastSelectedDestinationVolumeIfEjected(std::string("../../etc"));
  EXPECT_EQ(state.volumeRows, (Names{"Card", "USB"}));
}

TEST_F(LocalBackupDestinationsTest, AChoiceIsRememberedOnlyForAccountsWithAComputerFolder) {
  destinations.addVolumesToPopupButton();
  // The volume window's row and the pop-up's item are remembered alike: Backup Now starts from what is
  // remembered, so a choice left out would send the backup to the older destination.
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"volume window", [&] { destinations.selectVolume(0); }},
      {"pop-up", [&] { destinations.chooseMenuVolume("USB"); }}};
  // Two ways of choosing times two account kinds gives four passes, each starting from "Elsewhere"
  // as the remembered destination.
  for (const auto& [way, choose] : ways) {
    for (bool ownFolder : {true, false}) {
      SCOPED_TRACE(std::string(way) + (ownFolder ? ", own folder" : ", no folder"));
      host.destinationPosts.clear();
      host.messages.clear();
      host.remember("Elsewhere", ownFolder);
      choose();
      EXPECT_EQ(state.mLocalVolume, "USB");
      // The daemon stores the choice: the file is root's.
      EXPECT_EQ(destinations.fetchVolumeName(), "Elsewhere");
      std::vector<platform::PlistDict> changes;
      for (const auto& message : host.messages) {
        // Other kinds of message may be sent as well; the empty default lets one without a type be
        // skipped too.
        if (message.value("type", "") != AccountSettingChange::kType) continue;
        std::string why;
        const auto change = AccountSettingChange::fromData(message["data"], why);
        ASSERT_TRUE(change) << why;
        EXPECT_EQ(change->setting, AccountSettingChange::Setting::computerFolder);
        EXPECT_EQ(change->userName, host.accountUserName());
        changes.push_back(change->values);
      }
      // With a computer folder exactly one change naming USB is expected; without one the choice
      // stays in the screen state and no change is sent.
      const std::vector<platform::PlistDict> expected =
          ownFolder ? std::vector<platform::PlistDict>{{{"LocalBackupPath", "USB"}}} : std::vector<platform::PlistDict>{};
      EXPECT_EQ(changes, expected);
      ASSERT_EQ(host.destinationPosts.size(), 1u);
      // A choice posts no path, unlike the unmount of a volume that was not chosen, which posts
      // the path that went away.
      EXPECT_EQ(host.destinationPosts[0], std::nullopt);
    }
  }

  // Nothing is created when the file is missing.
  std::remove(host.applicationFilePath(LocalBackupDestinations::kMultiplePCStateFileId).c_str());
  destinations.selectVolume(0);
  EXPECT_FALSE(testsupport::TempDir::exists(host.applicationFilePath(LocalBackupDestinations::kMultiplePCStateFileId)));

  // No row selected: the window only closes.
  host.destinationPosts.clear();
  // Set to a value the earlier choices did not leave, so an unwanted write by the empty selection
  // would show.
  state.mLocalVolume = "Card";
  destinations.selectVolume(std::nullopt);
  EXPECT_EQ(state.mLocalVolume, "Card");
  EXPECT_TRUE(host.destinationPosts.empty());
}

TEST_F(LocalBackupDestinationsTest, TheDeviceListKeepsOtherRootsAndWritesThisAccountsEntryLast) {
  // B is this account's root. Its old entry must be replaced and moved to the end, giving A, C, B,
  // while C's path loses "_Dedup" on the way.
  LocalDBPathsFile::write(dbPathsFile(), {{"A", "aaaa", "/LDBNEW/A/x.dkenc", "Home"},
                                          {"B", "old", "/LDBNEW/B/old.dkenc", "Old"},
                                          {"C", "cccc", "/LDBNEW/C/y_Dedup.dkenc", "Lab"}});
  // The quotes, angle brackets and ampersand must survive being written to XML and read back; only
  // the leading slash is dropped from the nickname.
  host.mpc = "/Ann's \"<Mac>\" & co";
  writeDeviceInfo("abcd1234wxyz", "B");
  destinations.addVolumesToPopupButton();
  destinations.selectVolume(0);
  const auto entries = LocalDBPathsFile::read(dbPathsFile());
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 3u);
  EXPECT_EQ((*entries)[0], (LocalDBPathsFile::Entry{"A", "aaaa", "/LDBNEW/A/x.dkenc", "Home"}));
  EXPECT_EQ((*entries)[1].dbPath, "/LDBNEW/C/y.dkenc");
  // The short id is the middle of the device id: "abcd1234wxyz" without its first and last four
  // characters is "1234".
  EXPECT_EQ((*entries)[2], (LocalDBPathsFile::Entry{"B", "1234", "/LDBNEW/B/ann@example.com.dkenc",
                                                    "Ann's \"<Mac>\" & co"}));
  EXPECT_EQ(host.calls.back(), "nickName");
}

TEST_F(LocalBackupDestinationsTest, AShortDeviceIdWritesNoDeviceList) {
  // Six characters fall under the limit of eight, so selecting a volume leaves a trace line and
  // creates no file.
  writeDeviceInfo("abc123", "B");
  destinations.addVolumesToPopupButton();
  destinations.selectVolume(0);
  EXPECT_FALSE(testsupport::TempDir::exists(dbPathsFile()));
  EXPECT_NE(std::find(host.traces.begin(), host.traces.end(), "No dbpaths.xml for a device id of 8 characters or fewer"),
            host.traces.end());
}

TEST_F(LocalBackupDestinationsTest, TheConsolesDestinationMustBeOneVolumeName) {
  destinations.addVolumesToPopupButton();
  destinations.setLocalBackupUI("USB");
  EXPECT_EQ(state.mLocalVolume, "USB");
  EXPECT_EQ(state.selectedVolumeRow, std::optional<std::size_t>(0));
  // A name with a separator, a parent reference or a line break is refused, and refusal clears the
  // earlier choice of USB instead of keeping it.
  for (const char* name : {"../USB", "a/b", "..", "x\ny"}) {
    SCOPED_TRACE(name);
    destinations.setLocalBackupUI(name);
    EXPECT_EQ(state.mLocalVolume, "");
    EXPECT_EQ(state.selectedVolumeRow, std::nullopt);
  }
}

}  // namespace
}  // namespace velmor::app
