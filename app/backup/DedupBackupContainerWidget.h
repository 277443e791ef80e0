// The Backup tab's container on screen: the Online / Local selector, the full-height box (online or local
// pane), the shorter online box above the mapped-drive section, the section expanded (holding the
// network-drive set table) or collapsed to a bar whose button expands it, and the archive-cleanup button.
// It draws DedupBackupContainer's layout; the panes are the widgets the program hands it. GUI thread only;
// the container outlives the widget.
#pragma once

#include <QGroupBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>
#include <functional>

#include "app/backup/DedupBackupContainer.h"

namespace velmor::app {

class DedupBackupContainerWidget : public QWidget {
  Q_OBJECT

 public:
  DedupBackupContainerWidget(DedupBackupContainer& container, QWidget* parent = nullptr);
  ~DedupBackupContainerWidget() override { container_.setLayoutChanged(nullptr); }
  // The panes: the Backup tab's view, the Local tab's view and the mapped-drive view (the network-drive
  // set table). The online pane moves between the full-height and the shorter box.
  void setPanes(QWidget* online, QWidget* local, QWidget* mappedDrive);
  void setArchiveCleanupAction(std::function<void()> action) { cleanup_ = std::move(action); }
  void render();

  QRadioButton* onlineChoice() const { return online_; }
  QRadioButton* localChoice() const { return local_; }
  QGroupBox* fullHeightBox() const { return fullHeight_; }
  QGroupBox* shorterOnlineBox() const { return shorter_; }
  QGroupBox* mappedDriveSection() const { return expanded_; }
  QWidget* collapsedBar() const { return bar_; }
  QPushButton* archiveCleanupButton() const { return archiveCleanup_; }

 private:
  void place(QWidget* pane, QGroupBox* box);

  DedupBackupContainer& container_;
  QWidget* selector_;
  QRadioButton* online_;
  QRadioButton* local_;
  QGroupBox* fullHeight_;
  QGroupBox* shorter_;
  QGroupBox* expanded_;
  QWidget* bar_;
  QPushButton* expand_;
  QPushButton* archiveCleanup_;
  QPointer<QWidget> onlinePane_, localPane_, mappedPane_;
  std::function<void()> cleanup_;
  bool rendering_ = false;
};

}  // namespace velmor::app
