// The view of the checkbox tree of the computer's files: uniform rows, the header sorting in the model, a
// folder read when it is expanded, Space ticking the current row, and the row's context menu that excludes
// it from the backup or takes it out of the exclusions. GUI thread only.
#pragma once

#include <QTreeView>

#include "app/backup/TreeViewItemModel.h"

namespace velmor::app {

class FileSystemTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit FileSystemTreeView(TreeViewItemModel& model, QWidget* parent = nullptr);
  TreeViewItemModel& treeModel() { return model_; }
  // The context menu's item for the row ("Exclude this folder from backup", ...); empty when the row has
  // none.
  QString exclusionActionText(const QModelIndex& index) const;
  void triggerExclusion(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TreeViewItemModel& model_;
};

}  // namespace velmor::app
