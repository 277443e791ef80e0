// The view of the checkbox tree of the computer's files: uniform rows, the header sorting in the model, a
// folder read when it is expanded, Space ticking the current row, and the row's context menu that excludes
// it from the backup or takes it out of the exclusions. Below a folder a person opened, folders holding part
// of the selection open by themselves as their rows arrive, so the selection shows without a search
// (the home's default folders are left closed when the start-up volume, its home folder or the home was
// opened). GUI thread only.
#pragma once

#include <QTreeView>
#include <string>
#include <vector>

#include "app/backup/TreeViewItemModel.h"

namespace velmor::app {

class FileSystemTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit FileSystemTreeView(TreeViewItemModel& model, QWidget* parent = nullptr);
  TreeViewItemModel& treeModel() { return model_; }
  // The context menu's item for the row ("Exclude this folder from backup", ...); empty when the row has
  // none. The item is greyed while the tree says no change may be made now; the action then does nothing.
  QString exclusionActionText(const QModelIndex& index) const;
  bool exclusionActionEnabled() const { return model_.tree().exclusionItemEnabled(); }
  void triggerExclusion(const QModelIndex& index);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void expandMixedRows(const QModelIndex& parent);
  bool opensByItself(const TreeViewNode& node) const;

  TreeViewItemModel& model_;
  // Folders a person opened, as tree paths.
  std::vector<std::string> personExpanded_;
  int programExpanding_ = 0;  // nested: an opening can open more
};

}  // namespace velmor::app
