/*
 * Starts from the defaults of Controls and switches single fields for the given account and state.
 * An account without isZTSUser is settled by an early return, so neither the local nor the
 * snapshot rules below touch it. For the others the local device is tested before the snapshot
 * view, the same precedence as RestoreTabState::mode().
 */
#include "app/restore/RestoreTabModes.h"

#include "platform/Format.h"

namespace velmor::app {

RestoreTabModes::Controls RestoreTabModes::controls(const Account& account, const RestoreTabState& state,
                                                    const std::string& driveName) {
  Controls c;
  c.sourceEntries.push_back(kOnlineAccount);
  // A drive named USB adds the entry "Local Device: [USB]" after the online one.
  if (localSourceAllowed(account) && !driveName.empty()) {
    c.sourceEntries.push_back(platform::format("Local Device: [%@]", driveName));
  }
  if (!account.isZTSUser) {
    c.sourceSwitchShown = false;
    c.versionColumn = false;
    c.rsyncMenu = true;
    c.shareButton = false;
    c.trashIsSnapshotsSwitch = true;
    return c;
  }
  c.sourceSwitchShown = !account.isPrivateCloud;
  c.computerMenu = account.isDedupServer;
  c.snapshotButton = account.isDedupServer;
  // With both flags set this branch wins, and computerMenu keeps its dedup value.
  if (state.mIsLocalDiskRestore) {
    c.trashButton = false;
    c.shareButton = false;
    c.scheduleButton = false;
    c.versionColumn = false;
    c.snapshotButton = false;
    c.searchLocalPlaceholder = true;
  } else if (account.isDedupServer && state.isSnapShotForDedup) {
    // The snapshot view keeps only Back and the change of date (SnapshotCalendar::controls).
    c.computerMenu = false;
    c.trashButton = false;
    c.shareButton = false;
    c.refreshButton = false;
    c.deleteButton = false;
    c.snapshotButton = false;
    c.sourceSwitchShown = false;
  }
  return c;
}

}  // namespace velmor::app
