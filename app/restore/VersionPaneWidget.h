// The versions pane as a widget: the "Versions of file" label, the table of versions (version, size,
// modification date) with a spinner while the lister runs, and Close. It shows a VersionViewController's
// records and writes the selected row back to it. Only from the GUI thread; the controller outlives it.
#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QWidget>

#include "app/restore/VersionViewController.h"

namespace velmor::app {

class VersionPaneWidget : public QWidget {
  Q_OBJECT

 public:
  VersionPaneWidget(VersionViewController& controller, QWidget* parent = nullptr);
  // Shows the controller's label and records.
  void reload();
  void setHiddenVersionHistoryProgress(bool hidden);
  // A listing of the versions of the file at path ("/" in front) starts: the pane is emptied, names the
  // file and turns its spinner; its answer, or its failure, fills it.
  void listingStarted(const std::string& path);
  void versionsListed(const std::vector<VersionViewController::VersionRecord>& records);
  void versionsFailed();
  QTableWidget* table() const { return table_; }

 signals:
  void closeClicked();
  // A row was chosen or the choice went: what Restore restores changed.
  void versionChoiceChanged();

 private:
  VersionViewController& controller_;
  QLabel* label_;
  QTableWidget* table_;
  QProgressBar* spinner_;
};

}  // namespace velmor::app
