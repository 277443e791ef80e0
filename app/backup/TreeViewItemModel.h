// The Qt item model over the checkbox tree of the computer's files: the name column with the three-state
// check box and the file's icon, then "Size" and "Date Modified". A folder not read yet shows one
// "Loading..." row and is read when the view expands it (expand()); the rows arrive as one change of that
// folder. Check changes go out as one dataChanged range per folder shown, a few thousand rows a turn of the
// main loop, so ticking a folder of a hundred thousand files never holds the window still; the marks
// themselves are set at once, and a change made while rows wait starts the announcement again from the
// top, so no row is left showing an old mark. Excluded rows are drawn orange
// and cannot be ticked; members of the set that vanished are drawn dark gray. Sorting happens in the tree.
// GUI thread only.
#pragma once

#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "app/backup/FileSystemTreeController.h"

namespace velmor::app {

class TreeViewItemModel : public QAbstractItemModel, private FileSystemTreeListener {
  Q_OBJECT

 public:
  enum Column { kNameColumn = 0, kSizeColumn = 1, kDateColumn = 2, kColumnCount = 3 };

  explicit TreeViewItemModel(FileSystemTreeController& tree, QObject* parent = nullptr);
  ~TreeViewItemModel() override;

  FileSystemTreeController& tree() { return tree_; }
  // The node of an index; nullptr for the placeholder row and the invalid index.
  TreeViewNode* nodeAt(const QModelIndex& index) const;
  bool isPlaceholder(const QModelIndex& index) const;
  QModelIndex indexForNode(const TreeViewNode* node) const;

  // The view expanded the row: a folder not read yet is read.
  void expand(const QModelIndex& index);
  // The check box of the row, as a click or Space does it.
  void toggle(const QModelIndex& index);
  // The rows whose mark changes are announced in one turn of the main loop (at least one).
  void setMarkRowsPerTurn(std::size_t rows) { markRowsPerTurn_ = std::max<std::size_t>(rows, 1); }
  // Rows whose mark change is still to be announced.
  bool announcingMarks() const { return !markQueue_.empty(); }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 private:
  // The rows a folder shows while a change is announced.
  struct Frozen {
    const TreeViewNode* parent = nullptr;
    std::vector<TreeNodePtr> rows;  // a null entry is the placeholder row
    int hiddenPrefix = 0;           // rows at the front not announced yet
    bool active = false;
  };
  // A folder whose rows from `next` on are still to be announced.
  struct MarkNotice {
    std::weak_ptr<TreeViewNode> folder;
    int next = 0;
  };

  // FileSystemTreeListener
  void changeChildren(TreeViewNode* parent, const std::function<void()>& apply) override;
  void marksChanged() override;
  void resetAll(const std::function<void()>& apply) override;
  void nodeChanged(TreeViewNode* node) override;

  TreeViewNode* root() const { return tree_.mController().mRootItem().get(); }
  // The folder whose rows hold the node: the root for the top level.
  const TreeViewNode* containerOf(const TreeViewNode* node) const;
  // The rows of a folder as the tree holds them now (a null entry for the placeholder).
  std::vector<TreeNodePtr> currentRows(const TreeViewNode* folder) const;
  bool showsPlaceholder(const TreeViewNode* folder) const;
  int rowOf(const TreeViewNode* node) const;
  QModelIndex folderIndex(const TreeViewNode* folder) const;
  // Announces the waiting rows up to one turn's share and asks for a later turn for the rest.
  void announceMarks();
  void restartMarks();
  void askForMarkTurn();
  // The folder's rows change as a whole, announced around the change.
  void replaceRows(TreeViewNode* parent, const std::function<void()>& apply);
  QIcon iconFor(const TreeViewNode& node) const;

  FileSystemTreeController& tree_;
  Frozen frozen_;
  int resetDepth_ = 0;
  mutable std::unordered_map<const TreeViewNode*, int> rows_;
  // Depth first: the folder at the back is announced next.
  std::vector<MarkNotice> markQueue_;
  std::uint64_t markWalk_ = 0;  // counts the restarts, so an announcement interrupted by one stops
  bool markTurnAsked_ = false;
  std::size_t markRowsPerTurn_ = 2000;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  mutable QFileIconProvider icons_;
  mutable QHash<QString, QIcon> iconCache_;
};

}  // namespace velmor::app
