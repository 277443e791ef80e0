// The window-modal chooser of files and folders to exclude: the file system as a tree with several items
// selectable, the file manager's icons, OK and Cancel. GUI thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QFileSystemModel;
class QTreeView;

namespace velmor::app {

class PathPickerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PathPickerDialog(QWidget* parent, const QString& start);

  std::vector<std::string> selectedPaths() const;
  // Shows the dialog over the parent's window; the chosen paths, empty when cancelled.
  static std::vector<std::string> choose(QWidget* parent);

 private:
  QFileSystemModel* model_;
  QTreeView* tree_;
};

}  // namespace velmor::app
