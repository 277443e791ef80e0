// The Backup tab's container: the Online / Local selector, the full-height box that shows the online pane
// (or the local pane when Local is chosen), and for accounts on a dedup server the shorter online box
// above the mapped-drive section, expanded or collapsed to a bar as the account's expand/collapse file
// says. This class decides which box shows which pane and keeps that file; the widgets draw the layout it
// holds, and the host answers for the rest of the program. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "app/backup/DedupBackupContainerViewController.h"

namespace velmor::app {

// The program around the container, with the answers of an idle program as defaults.
class DedupBackupContainerHost {
 public:
  virtual ~DedupBackupContainerHost() = default;
  // The account's expand/collapse file; empty when it has none.
  virtual std::string expandCollapseFilePath() const { return {}; }
  virtual bool isDedupServer() const { return false; }
  // Storage-service accounts that are not private-cloud ones keep the Local choice.
  virtual bool offersLocalChoice() const { return false; }
  // The Backup tab's and the Local tab's runs and progress boxes.
  virtual bool onlineBackupRunning() const { return false; }
  virtual bool networkDriveBackupRunning() const { return false; }  // `isNetworkDriveBackupRunning`
  virtual bool shownBackupIsNetworkDrive() const { return false; }  // `isNetworkDriveBackup`
  virtual bool onlineProgressBoxHidden() const { return true; }
  virtual bool mappedDriveProgressBoxHidden() const { return true; }
  virtual bool localBackupRunning() const { return false; }
  virtual bool localProgressViewHidden() const { return true; }
  // The tab list's small progress box.
  virtual void setMiniProgressHidden(bool /*hidden*/) {}
  // The schedule editor's backup-type pop-up: its item count and the network-drive item (index 2).
  virtual int scheduleTypeItemCount() const { return 0; }
  virtual void setScheduleNetworkDriveItemHidden(bool /*hidden*/) {}
  virtual void trace(const std::string& /*line*/) {}
};

class DedupBackupContainer : public DedupBackupContainerViewController {
 public:
  enum class Pane { online, local };
  // Which box shows what. The shorter online box is sized for the collapsed bar or the expanded section.
  struct Layout {
    int selectedTag = 0;  // 0 Online, 1 Local
    bool selectorShown = true;
    bool fullHeightShown = true;
    Pane fullHeightPane = Pane::online;
    int fullHeightExtra = 0;  // 25 while the selector is hidden
    bool shorterOnlineShown = false;
    bool shorterSizedForCollapsed = false;
    bool expandedSectionShown = false;
    bool collapsedBarShown = false;
    bool archiveCleanupShown = true;
    bool archiveCleanupEnabled = true;
    bool operator==(const Layout&) const = default;
  };

  explicit DedupBackupContainer(DedupBackupContainerHost& host) : host_(host) {}
  const Layout& layout() const { return layout_; }
  // Called after every change of the layout.
  void setLayoutChanged(std::function<void()> changed) { changed_ = std::move(changed); }

  // Lays the Online side out from the expand/collapse file; nothing but the schedule editor's pop-up while
  // Local is shown. A missing file gives the online-only layout and is created with "IsExpanded" "YES".
  void setMainUI() override;
  void refreshView() override { setMainUI(); }
  // The selector: tag 0 Online, 1 Local, any other tag nothing; then the tab list's small progress box.
  void changeBackupType(int tag) override;
  // true selects the Online cell only; false shows the local pane.
  void isOnlineTab(bool online) override;
  bool isOnlineTab() const override { return layout_.selectedTag == 0; }
  // The mapped-drive section collapsed (true) or expanded (false).
  void isNetworkDriveBanckupSetExpanded(bool collapsed);
  void customizeBackupSetInterface(bool collapsed) override;
  // The collapsed bar's button: the section expands and the file says "IsExpanded" "NO".
  void expendCollapseBtnAction();
  // Accounts without a Local choice get the online side only: the selector hidden, the box 25 taller.
  void loadBackupType() override;
  void setArchiveCleanupOffered(bool offered) override;
  void resetBackupViewFrame() override;
  void setControlsStatus(bool enabled);
  void setDisableUI(bool disabled) override { setControlsStatus(!disabled); }

 private:
  void onlineOnly();
  void showLocalPane();
  void changed() {
    if (changed_) changed_();
  }

  DedupBackupContainerHost& host_;
  Layout layout_;
  bool frameGrown_ = false;
  bool archiveCleanupOffered_ = true;
  std::function<void()> changed_;
};

}  // namespace velmor::app
