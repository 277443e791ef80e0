// A backup-set window: the tree of the computer's files with a please-wait line, Cancel and Save. The
// owner's logic gets the buttons and the window's own close button through callbacks and runs it through
// BackupSetWindowView. GUI thread only.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <functional>

#include "app/backup/BackupSetWindowView.h"
#include "app/backup/FileSystemTreeView.h"
#include "app/backup/TreeViewItemModel.h"

namespace velmor::app {

class BackupSetWindow : public QDialog, public BackupSetWindowView {
  Q_OBJECT

 public:
  struct Actions {
    std::function<void()> save;
    std::function<void()> cancel;
    // The window's close button (or Escape).
    std::function<void()> closeButton;
  };

  BackupSetWindow(FileSystemTreeController& tree, const QString& title, QWidget* parent = nullptr);

  void setActions(Actions actions) { actions_ = std::move(actions); }
  FileSystemTreeView* treeView() const { return view_; }
  TreeViewItemModel& itemModel() { return model_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }
  QLabel* pleaseWaitLabel() const { return pleaseWait_; }

  // BackupSetWindowView
  void runModal() override;
  void close() override;
  bool isOpen() const override { return isVisible(); }
  void setSaveEnabled(bool enabled) override { save_->setEnabled(enabled); }
  void setPleaseWait(const std::string& text) override { pleaseWait_->setText(QString::fromStdString(text)); }

 protected:
  void reject() override;

 private:
  TreeViewItemModel model_;
  FileSystemTreeView* view_;
  QLabel* pleaseWait_;
  QPushButton* cancel_;
  QPushButton* save_;
  Actions actions_;
  bool closing_ = false;
};

}  // namespace velmor::app
