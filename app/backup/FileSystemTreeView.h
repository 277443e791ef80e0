// The view of the checkbox tree of the computer's files: uniform rows, the header sorting in the model, a
// folder read when it is expanded, Space ticking the current row. GUI thread only.
#pragma once

#include <QTreeView>

#include "app/backup/TreeViewItemModel.h"

namespace velmor::app {

class FileSystemTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit FileSystemTreeView(TreeViewItemModel& model, QWidget* parent = nullptr);
  TreeViewItemModel& treeModel() { return model_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TreeViewItemModel& model_;
};

}  // namespace velmor::app
