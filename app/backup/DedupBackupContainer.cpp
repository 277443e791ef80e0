/*
 * Decides which box shows which pane on the Backup tab and holds the answer in one Layout value.
 * The public methods set its fields and then call changed(), which lets the registered listener
 * draw the result; the helpers onlineOnly and showLocalPane set fields without notifying, so their
 * callers must. setMainUI derives the Online side from the expand/collapse file and the host's
 * answers, and leaves the layout alone while Local is selected. changeBackupType switches sides
 * and comes back through setMainUI on a dedup server.
 */
#include "app/backup/DedupBackupContainer.h"

#include <filesystem>

#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {
namespace {

constexpr int kSelectorHeight = 25;

// The expand/collapse file; a file that cannot be read counts as empty.
platform::PlistDict readLayoutFile(const std::string& file) {
  return platform::PropertyList::readDictionary(file).value_or(platform::PlistDict{});
}

// A missing key and a value that is not a string both give an empty text, which the callers treat
// as not "YES".
std::string textOf(const platform::PlistDict& values, const char* key) {
  auto it = values.find(key);
  return it != values.end() && it->second.asString() ? *it->second.asString() : std::string();
}

bool writeLayoutFile(const std::string& file, const platform::PlistDict& values) {
  return platform::SecureFile::writeAtomically(file, platform::PropertyList::toXml(platform::PlistValue(values)), 0600)
      .ok();
}

}  // namespace

void DedupBackupContainer::onlineOnly() {
  layout_.fullHeightShown = true;
  layout_.fullHeightPane = Pane::online;
  layout_.shorterOnlineShown = false;
  layout_.expandedSectionShown = false;
  layout_.collapsedBarShown = false;
}

void DedupBackupContainer::setMainUI() {
  // The network-drive item has index 2, so it exists only when the pop-up holds more than two
  // items.
  if (host_.scheduleTypeItemCount() > 2) host_.setScheduleNetworkDriveItemHidden(!host_.isDedupServer());
  if (layout_.selectedTag != 0) {
    changed();
    return;
  }
  const std::string file = host_.expandCollapseFilePath();
  if (file.empty()) {
    onlineOnly();
    changed();
    return;
  }
  std::error_code missing;
  if (!std::filesystem::exists(file, missing)) {
    onlineOnly();
    // The layout is already set, so a failed write is only traced and does not change what is
    // shown.
    if (!writeLayoutFile(file, {{"IsExpanded", platform::PlistValue(std::string("YES"))}}))
      host_.trace("The expand/collapse state could not be written to " + file);
    changed();
    return;
  }
  const platform::PlistDict values = readLayoutFile(file);
  // A running network-drive backup brings up the mapped-drive section even when the file does not
  // select it.
  if (textOf(values, "IsMappedDriveSelectedForBackup") == "YES" || host_.networkDriveBackupRunning()) {
    // A missing "IsExpanded" counts as "NO": the section is expanded.
    isNetworkDriveBanckupSetExpanded(textOf(values, "IsExpanded") == "YES");
    return;
  }
  onlineOnly();
  changed();
}

// The flag runs against the file's key: "IsExpanded" "YES" arrives here as collapsed true and
// shows the bar, "NO" shows the section.
void DedupBackupContainer::isNetworkDriveBanckupSetExpanded(bool collapsed) {
  layout_.shorterSizedForCollapsed = collapsed;
  layout_.shorterOnlineShown = true;
  layout_.expandedSectionShown = !collapsed;
  layout_.collapsedBarShown = collapsed;
  layout_.fullHeightShown = false;
  changed();
}

void DedupBackupContainer::customizeBackupSetInterface(bool collapsed) {
  layout_.shorterSizedForCollapsed = collapsed;
  layout_.shorterOnlineShown = true;
  changed();
}

// Only a dedup server can have the shorter box, section or bar in place of the full-height box, so
// only there are they put away.
void DedupBackupContainer::showLocalPane() {
  if (host_.isDedupServer()) {
    layout_.fullHeightShown = true;
    layout_.shorterOnlineShown = false;
    layout_.expandedSectionShown = false;
    layout_.collapsedBarShown = false;
  }
  layout_.archiveCleanupShown = false;
  layout_.fullHeightPane = Pane::local;
}

void DedupBackupContainer::changeBackupType(int tag) {
  if (tag < 0) tag = 0;  // no sender acts as Online
  if (tag == 1) {
    layout_.selectedTag = 1;
    showLocalPane();
  } else if (tag == 0) {
    // The tag must be set before setMainUI runs, since setMainUI returns early while the tag is
    // still Local.
    layout_.selectedTag = 0;
    layout_.archiveCleanupShown = archiveCleanupOffered_;
    if (host_.isDedupServer()) {
      setMainUI();
    } else {
      layout_.fullHeightPane = Pane::online;
    }
  } else {
    return;
  }
  // A running operation whose own progress is not on screen stays visible in the tab list.
  bool mini = false;
  if (tag == 1) {
    // On Local, a running online backup is enough; a running local one counts only while its own
    // progress view is hidden.
    mini = host_.onlineBackupRunning() || (host_.localBackupRunning() && host_.localProgressViewHidden());
  } else {
    mini = host_.localBackupRunning() ||
           (host_.onlineBackupRunning() && host_.onlineProgressBoxHidden() && !host_.shownBackupIsNetworkDrive()) ||
           (host_.shownBackupIsNetworkDrive() && host_.mappedDriveProgressBoxHidden());
  }
  host_.setMiniProgressHidden(!mini);
  changed();
}

void DedupBackupContainer::isOnlineTab(bool online) {
  if (online) {
    layout_.selectedTag = 0;
  } else {
    showLocalPane();
    layout_.selectedTag = 1;
  }
  changed();
}

// Rewrites the file from its current values, so that other keys such as
// "IsMappedDriveSelectedForBackup" survive the change of "IsExpanded".
void DedupBackupContainer::expendCollapseBtnAction() {
  layout_.fullHeightShown = false;
  layout_.expandedSectionShown = true;
  layout_.shorterOnlineShown = true;
  layout_.shorterSizedForCollapsed = false;
  layout_.collapsedBarShown = false;
  const std::string file = host_.expandCollapseFilePath();
  if (!file.empty()) {
    platform::PlistDict values = readLayoutFile(file);
    values["IsExpanded"] = platform::PlistValue(std::string("NO"));
    if (!writeLayoutFile(file, values)) host_.trace("The expand/collapse state could not be written to " + file);
  }
  changed();
}

void DedupBackupContainer::loadBackupType() {
  if (host_.offersLocalChoice()) return;
  // The flag makes repeated calls harmless: the extra height goes from 0 to 25 once and stays 25
  // until resetBackupViewFrame takes it back.
  if (!frameGrown_) {
    layout_.fullHeightExtra += kSelectorHeight;
    frameGrown_ = true;
  }
  layout_.selectedTag = 0;
  changeBackupType(-1);
  layout_.selectorShown = false;
  changed();
}

void DedupBackupContainer::resetBackupViewFrame() {
  if (frameGrown_) {
    layout_.fullHeightExtra -= kSelectorHeight;
    frameGrown_ = false;
  }
  layout_.selectorShown = true;
  changed();
}

void DedupBackupContainer::setArchiveCleanupOffered(bool offered) {
  // Remembered even while Local is shown, so that changeBackupType can restore the button on the
  // return to Online.
  archiveCleanupOffered_ = offered;
  if (layout_.selectedTag == 0) layout_.archiveCleanupShown = offered;
  changed();
}

void DedupBackupContainer::setControlsStatus(bool enabled) {
  layout_.archiveCleanupEnabled = enabled;
  changed();
}

}  // namespace velmor::app
