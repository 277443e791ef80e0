// The archive cleanup's three windows: the cleanup window (the periodic-cleanup settings, the "Cleanup Now"
// limit and button, the console's lock), the selective window, and the delete-list window that shows the
// list for confirmation (cut, with a link to the whole list, when it is long) and deletes it. They only draw
// what the cleanup tells them and hand the person's actions to it; a desktop host forwards its window calls
// here. Non-modal, children of the main window. GUI thread only; the cleanup outlives the windows.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>

#include <functional>
#include <string>

#include "app/backup/ArchiveCleanup.h"

namespace velmor::app {

class ArchiveCleanupWindows : public QObject {
  Q_OBJECT

 public:
  using Window = ArchiveCleanupHost::Window;
  using DeleteStage = ArchiveCleanupHost::DeleteStage;

  explicit ArchiveCleanupWindows(QWidget* mainWindow = nullptr);
  // The windows go with this object, whoever their parent is.
  ~ArchiveCleanupWindows() override;
  // The cleanup the windows report to; the windows do nothing until it is set.
  void setCleanup(ArchiveCleanup* cleanup) { cleanup_ = cleanup; }
  // Opens the whole list (the link of a cut list); the desktop's default application when not set.
  void setOpener(std::function<void(const std::string&)> opener) { opener_ = std::move(opener); }

  // --- what the host forwards ---
  bool isVisible(Window window) const;
  void show(Window window);
  void bringToFront(Window window);
  void close(Window window);
  void setPreparing(Window window, bool shown);
  void setDeleteListText(const std::string& text, bool clipped, const std::string& listFile);
  std::string deleteListText() const;
  void setDeleteStage(DeleteStage stage);
  void showSettings(bool automatic, long long days, long long periodicPercent, long long totalPercent,
                    bool checkBoxEnabled, bool detailsEnabled, bool lockShown);

  QDialog* window(Window window) const;
  QPushButton* cleanupNowButton() const { return cleanupNow_; }
  QPushButton* selectiveButton() const { return selectiveButton_; }
  QPushButton* deleteButton() const { return deleteButton_; }
  QCheckBox* automaticBox() const { return automatic_; }
  QSpinBox* daysBox() const { return days_; }
  QTextBrowser* listView() const { return list_; }

  static constexpr const char* kClipNote = "... \n [File List clipped]  ";
  static constexpr const char* kLinkText = "View entire File List";

 private:
  QDialog* makeWindow(QWidget* parent, const QString& title, Window which);
  void buildCleanupWindow(QWidget* parent);
  void buildSelectiveWindow(QWidget* parent);
  void buildDeleteListWindow(QWidget* parent);
  void openLink(const QUrl& link);

  ArchiveCleanup* cleanup_ = nullptr;
  std::function<void(const std::string&)> opener_;
  bool updating_ = false;  // the settings are being drawn, not changed by the person
  std::string plainList_;

  QPointer<QDialog> cleanupWindow_;
  QCheckBox* automatic_ = nullptr;
  QSpinBox* days_ = nullptr;
  QSpinBox* periodicPercent_ = nullptr;
  QSpinBox* totalPercent_ = nullptr;
  QLabel* lock_ = nullptr;
  QPushButton* cleanupNow_ = nullptr;
  QLabel* preparing_ = nullptr;
  QProgressBar* preparingSpinner_ = nullptr;

  QPointer<QDialog> selectiveWindow_;
  QPushButton* selectiveButton_ = nullptr;
  QLabel* selectivePreparing_ = nullptr;

  QPointer<QDialog> deleteListWindow_;
  QTextBrowser* list_ = nullptr;
  QLabel* preparingDelete_ = nullptr;
  QLabel* deleting_ = nullptr;
  QProgressBar* deleteSpinner_ = nullptr;
  QPushButton* deleteButton_ = nullptr;
};

}  // namespace velmor::app
