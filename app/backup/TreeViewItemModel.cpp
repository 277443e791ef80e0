/*
 * Presents the nodes of tree_ to Qt's views as rows and passes ticks, expansion and sorting back
 * to it. An index carries either a node's address or, with the low bit set, the folder whose
 * loading row it is. Views may ask for rows in the middle of a change, so replaceRows keeps the
 * old ones in frozen_, and rowCount, index and rowOf answer from there until Qt has been told.
 * Changed marks are announced in slices: announceMarks works through markQueue_ and asks for later
 * turns until it is empty.
 */
#include "app/backup/TreeViewItemModel.h"

#include <QColor>
#include <QFileInfo>
#include <QMimeDatabase>
#include <algorithm>

namespace velmor::app {

namespace treemodel_detail {

// Node addresses are aligned, so their lowest bit is free: the folder at 0x1000 has its loading
// row tagged 0x1001.
constexpr quintptr kPlaceholderTag = 1;

QString text(const std::string& value) { return QString::fromStdString(value); }

// The orange of excluded rows.
const QColor kExcludedColor(255, 128, 23);

}  // namespace treemodel_detail

using treemodel_detail::kExcludedColor;
using treemodel_detail::kPlaceholderTag;

TreeViewItemModel::TreeViewItemModel(FileSystemTreeController& tree, QObject* parent)
    : QAbstractItemModel(parent), tree_(tree) {
  tree_.setListener(this);
}

// The tree must outlive the model, because it is still called here to drop the listener.
TreeViewItemModel::~TreeViewItemModel() { tree_.setListener(nullptr); }

bool TreeViewItemModel::isPlaceholder(const QModelIndex& index) const {
  return index.isValid() && (index.internalId() & kPlaceholderTag) != 0;
}

// A loading row has no node and gives null, so callers test for that or for the placeholder first.
TreeViewNode* TreeViewItemModel::nodeAt(const QModelIndex& index) const {
  if (!index.isValid() || isPlaceholder(index)) return nullptr;
  return static_cast<TreeViewNode*>(index.internalPointer());
}

// A node shown at the top hangs under the root here, whatever its real parent is.
const TreeViewNode* TreeViewItemModel::containerOf(const TreeViewNode* node) const {
  if (tree_.isShownAtTop(node)) return root();
  const TreeNodePtr parent = node->parent();
  return parent ? parent.get() : root();
}

// The single loading row makes hasChildren true for a folder not read yet, so the view offers to
// expand it. An expanded, loaded and empty folder has no rows.
bool TreeViewItemModel::showsPlaceholder(const TreeViewNode* folder) const {
  return folder != root() && !folder->isAFile() && (!folder->isExpanded() || tree_.isLoading(folder));
}

std::vector<TreeNodePtr> TreeViewItemModel::currentRows(const TreeViewNode* folder) const {
  if (!folder || folder->isAFile()) return {};
  // The null entry stands for the loading row, so a switch between it and real children shows up
  // as a difference in replaceRows.
  if (showsPlaceholder(folder)) return {nullptr};
  return folder->childNodes();
}

int TreeViewItemModel::rowCount(const QModelIndex& parent) const {
  // Children hang under the first column only, as Qt's tree models do by custom.
  if (parent.column() > 0 || isPlaceholder(parent)) return 0;
  const TreeViewNode* folder = parent.isValid() ? nodeAt(parent) : root();
  if (!folder) return 0;
  if (frozen_.active && frozen_.parent == folder)
    return static_cast<int>(frozen_.rows.size()) - frozen_.hiddenPrefix;
  if (folder->isAFile()) return 0;
  if (showsPlaceholder(folder)) return 1;
  return static_cast<int>(folder->childNodes().size());
}

int TreeViewItemModel::columnCount(const QModelIndex& /*parent*/) const { return kColumnCount; }

bool TreeViewItemModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

QModelIndex TreeViewItemModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= kColumnCount || isPlaceholder(parent)) return {};
  const TreeViewNode* folder = parent.isValid() ? nodeAt(parent) : root();
  if (!folder) return {};
  const TreeViewNode* node = nullptr;
  if (frozen_.active && frozen_.parent == folder) {
    // Skips rows not announced yet: with a hidden prefix of 2, row 0 is the third entry.
    const std::size_t at = static_cast<std::size_t>(row + frozen_.hiddenPrefix);
    if (at >= frozen_.rows.size()) return {};
    node = frozen_.rows[at].get();
  } else if (showsPlaceholder(folder)) {
    if (row != 0) return {};
  } else {
    const auto& children = folder->childNodes();
    if (static_cast<std::size_t>(row) >= children.size()) return {};
    node = children[static_cast<std::size_t>(row)].get();
  }
  // The loading row stores its folder, tagged, so that parent can find the way back.
  if (!node) return createIndex(row, column, reinterpret_cast<quintptr>(folder) | kPlaceholderTag);
  return createIndex(row, column, const_cast<TreeViewNode*>(node));
}

// Gives the node's row among the rows the view currently knows, or -1 when it is not among them.
int TreeViewItemModel::rowOf(const TreeViewNode* node) const {
  const TreeViewNode* container = containerOf(node);
  if (frozen_.active && frozen_.parent == container) {
    for (std::size_t i = static_cast<std::size_t>(frozen_.hiddenPrefix); i < frozen_.rows.size(); ++i) {
      if (frozen_.rows[i].get() == node) return static_cast<int>(i) - frozen_.hiddenPrefix;
    }
    return -1;
  }
  const auto& children = container->childNodes();
  // The remembered row is only a hint, stale after a sort or insertion, so it counts only if the
  // same node still stands there.
  if (auto it = rows_.find(node); it != rows_.end() && static_cast<std::size_t>(it->second) < children.size() &&
                                  children[static_cast<std::size_t>(it->second)].get() == node) {
    return it->second;
  }
  int found = -1;
  // Runs on after the match to refresh the hints of all siblings, so asking for each row in turn
  // does not scan the folder each time.
  for (std::size_t i = 0; i < children.size(); ++i) {
    rows_[children[i].get()] = static_cast<int>(i);
    if (children[i].get() == node) found = static_cast<int>(i);
  }
  return found;
}

QModelIndex TreeViewItemModel::folderIndex(const TreeViewNode* folder) const {
  // The root is Qt's invalid index; a node without a row gets the same answer.
  if (!folder || folder == root()) return {};
  const int row = rowOf(folder);
  return row < 0 ? QModelIndex() : createIndex(row, 0, const_cast<TreeViewNode*>(folder));
}

QModelIndex TreeViewItemModel::indexForNode(const TreeViewNode* node) const { return folderIndex(node); }

QModelIndex TreeViewItemModel::parent(const QModelIndex& child) const {
  if (!child.isValid()) return {};
  if (isPlaceholder(child)) {
    // The tag must be cleared before the value is a usable address again.
    return folderIndex(reinterpret_cast<const TreeViewNode*>(child.internalId() & ~kPlaceholderTag));
  }
  return folderIndex(containerOf(nodeAt(child)));
}

QIcon TreeViewItemModel::iconFor(const TreeViewNode& node) const {
  if (node.parent().get() == root() && !tree_.isShownAtTop(&node)) return icons_.icon(QFileIconProvider::Drive);
  if (!node.isAFile()) return icons_.icon(QFileIconProvider::Folder);
  // Icons are kept by lower-case suffix, so "A.TXT" and "b.txt" share one lookup.
  const QString suffix = QFileInfo(treemodel_detail::text(node.relativePath())).suffix().toLower();
  if (auto it = iconCache_.constFind(suffix); it != iconCache_.constEnd()) return *it;
  static const QMimeDatabase mimes;
  // Matching by extension goes by the name alone and does not open the file.
  const QMimeType type = mimes.mimeTypeForFile(treemodel_detail::text(node.relativePath()), QMimeDatabase::MatchExtension);
  const QIcon icon = QIcon::fromTheme(type.iconName(), icons_.icon(QFileIconProvider::File));
  iconCache_.insert(suffix, icon);
  return icon;
}

QVariant TreeViewItemModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  // Must come before nodeAt, which gives null for this row, while the code below uses the node
  // unchecked.
  if (isPlaceholder(index)) {
    if (role == Qt::DisplayRole && index.column() == kNameColumn)
      return treemodel_detail::text(std::string(TreeViewController::kLoadingMessage));
    return {};
  }
  const TreeViewNode* node = nodeAt(index);
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == kNameColumn) return treemodel_detail::text(node->relativePath());
      if (index.column() == kSizeColumn) return treemodel_detail::text(node->fileSize());
      return treemodel_detail::text(node->modificationDate());
    case Qt::CheckStateRole:
      if (index.column() != kNameColumn) return {};
      if (node->checkState() == TreeViewNode::kChecked) return Qt::Checked;
      if (node->checkState() == TreeViewNode::kMixed) return Qt::PartiallyChecked;
      return Qt::Unchecked;
    case Qt::DecorationRole:
      return index.column() == kNameColumn ? QVariant(iconFor(*node)) : QVariant();
    case Qt::ForegroundRole:
      // Exclusion is tested first, so a row that is also a history set is shown in orange.
      if (node->isExcluded()) return kExcludedColor;
      if (node->isHistorySet()) return QColor(Qt::darkGray);
      return {};
    case Qt::ToolTipRole:
      return index.column() == kNameColumn ? treemodel_detail::text(tree_.forms().realPathForTreePath(node->fullPath())) : QVariant();
    default:
      return {};
  }
}

Qt::ItemFlags TreeViewItemModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (isPlaceholder(index)) return Qt::ItemIsEnabled;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // Excluded rows can be selected but not ticked; setData relies on this same flag.
  if (index.column() == kNameColumn && !nodeAt(index)->isExcluded()) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// The value is ignored, because the tree works out the new state from the node. Loading rows and
// columns other than the name are refused through their flags.
bool TreeViewItemModel::setData(const QModelIndex& index, const QVariant& /*value*/, int role) {
  if (role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsUserCheckable)) return false;
  toggle(index);
  return true;
}

void TreeViewItemModel::toggle(const QModelIndex& index) {
  TreeViewNode* node = nodeAt(index);
  if (!node || node->isExcluded()) return;
  tree_.toggle(node);
}

void TreeViewItemModel::expand(const QModelIndex& index) {
  if (TreeViewNode* node = nodeAt(index)) tree_.fetchChildren(node);
}

QVariant TreeViewItemModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    if (section == kNameColumn) return QStringLiteral("  My Local");
    if (section == kSizeColumn) return QStringLiteral("Size");
    if (section == kDateColumn) return QStringLiteral("Date Modified");
  }
  if (role == Qt::DecorationRole && section == kNameColumn) return icons_.icon(QFileIconProvider::Computer);
  return {};
}

void TreeViewItemModel::sort(int column, Qt::SortOrder order) {
  // Any column other than size and date, -1 included, sorts by name.
  const TreeSortKey key =
      column == kSizeColumn ? TreeSortKey::kSize : (column == kDateColumn ? TreeSortKey::kDate : TreeSortKey::kName);
  tree_.sortBy(key, order == Qt::AscendingOrder);
}

// --- Changes from the tree ---

void TreeViewItemModel::changeChildren(TreeViewNode* parent, const std::function<void()>& apply) {
  // Qt's begin and end calls for rows must not nest, so a change made inside another one is only
  // applied.
  if (resetDepth_ > 0 || frozen_.active) {
    apply();
    return;
  }
  replaceRows(parent, apply);
  // Rows moved under the waiting announcements: they start again from the top.
  if (!markQueue_.empty() && root()) {
    restartMarks();
    askForMarkTurn();
  }
}

// Applies the change, then picks the announcement by comparing the rows before and after: rows
// added in front, the same rows, or all rows out and the new ones in.
void TreeViewItemModel::replaceRows(TreeViewNode* parent, const std::function<void()>& apply) {
  const QModelIndex at = folderIndex(parent);
  const std::vector<TreeNodePtr> before = currentRows(parent);
  // From here the view gets the old rows while apply runs. The shared pointers also keep removed
  // nodes alive, so indexes that hold their addresses stay usable.
  frozen_ = Frozen{parent, before, 0, true};
  apply();
  const std::vector<TreeNodePtr> after = currentRows(parent);
  const bool placeholderBefore = before.size() == 1 && !before.front();
  // With C, D before and A, B, C, D after, the last two entries match, so only two rows are
  // inserted at the front.
  if (!placeholderBefore && !before.empty() && after.size() > before.size() &&
      std::equal(before.begin(), before.end(), after.end() - static_cast<std::ptrdiff_t>(before.size()))) {
    // Rows put in front of the ones shown (the home's default folders at the top): the rows shown keep
    // their expansion.
    const int added = static_cast<int>(after.size() - before.size());
    // The count is still 4 - 2 = 2 and row 0 is still C, as Qt expects until the insertion begins.
    frozen_.rows = after;
    frozen_.hiddenPrefix = added;
    beginInsertRows(at, 0, added - 1);
    // Lifted between begin and end, so that Qt sees the old rows in the first call and the new
    // ones in the second.
    frozen_ = {};
    endInsertRows();
    return;
  }
  // The same nodes in the same order can differ only in their contents, so selection and expansion
  // are left alone.
  if (after == before) {
    frozen_ = {};
    if (!after.empty()) emit dataChanged(index(0, 0, at), index(static_cast<int>(after.size()) - 1, kDateColumn, at));
    return;
  }
  if (!before.empty()) {
    beginRemoveRows(at, 0, static_cast<int>(before.size()) - 1);
    // The emptied list stays active, so the folder counts 0 rows until the insertion below begins;
    // the new children must not show earlier.
    frozen_.rows.clear();
    endRemoveRows();
  }
  if (!after.empty()) {
    beginInsertRows(at, 0, static_cast<int>(after.size()) - 1);
    frozen_ = {};
    endInsertRows();
  }
  frozen_ = {};
}

void TreeViewItemModel::restartMarks() {
  // The new number tells a walk that is in the middle of an announcement that its queue has been
  // replaced.
  ++markWalk_;
  markQueue_.assign(1, MarkNotice{root()->weak_from_this(), 0});
}

// Walks the shown folders depth first, with the back of markQueue_ as the current one, and stops
// once the turn's budget of rows is spent, so a large tree does not hold up the interface.
void TreeViewItemModel::announceMarks() {
  const std::uint64_t walk = markWalk_;
  std::size_t budget = markRowsPerTurn_;
  while (!markQueue_.empty() && budget > 0) {
    // The lock keeps the folder alive while receivers of the signal run.
    const TreeNodePtr folder = markQueue_.back().folder.lock();
    const int next = markQueue_.back().next;
    const QModelIndex at = folder ? folderIndex(folder.get()) : QModelIndex();
    // A folder that left the tree, or shows its placeholder, has nothing to announce.
    if (!folder || (folder.get() != root() && !at.isValid()) || showsPlaceholder(folder.get())) {
      markQueue_.pop_back();
      continue;
    }
    const int rows = rowCount(at);
    // With 250 rows and a budget of 100, the first turn ends at 100 and the later ones at 200 and
    // 250.
    const int end = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(rows),
                                                           static_cast<std::size_t>(next) + budget));
    if (end > next) {
      emit dataChanged(index(next, kNameColumn, at), index(end - 1, kDateColumn, at));
      budget -= static_cast<std::size_t>(end - next);
      if (walk != markWalk_) return;  // a receiver changed the marks: the new walk goes on
    }
    if (end < rows) {
      markQueue_.back().next = end;
      break;
    }
    markQueue_.pop_back();
    const auto& children = folder->childNodes();
    // Pushed in reverse, so that the first child is taken next and marks appear from the top down.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
      if (!(*child)->isAFile() && (*child)->isExpanded() && !(*child)->childNodes().empty())
        markQueue_.push_back(MarkNotice{*child, 0});
    }
  }
  askForMarkTurn();
}

void TreeViewItemModel::askForMarkTurn() {
  // One pending turn is enough, as it works on whatever the queue holds when it runs.
  if (markQueue_.empty() || markTurnAsked_) return;
  markTurnAsked_ = true;
  // The turn may come after the model is gone; the weak pointer is tested before any member is
  // touched.
  tree_.inLaterTurn([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    markTurnAsked_ = false;
    announceMarks();
  });
}

// The first slice goes out at once, the rest in later turns. During a reset nothing is sent, since
// the view reads all rows afterwards.
void TreeViewItemModel::marksChanged() {
  if (resetDepth_ > 0 || !root()) return;
  // Whatever the last walk had not announced yet is covered by the new one.
  restartMarks();
  announceMarks();
}

// Only the outermost reset is announced; one nested in apply just makes its change.
void TreeViewItemModel::resetAll(const std::function<void()>& apply) {
  if (resetDepth_ > 0) {
    apply();
    return;
  }
  ++resetDepth_;
  beginResetModel();
  apply();
  // The hints are keyed by address, and those nodes may no longer exist after apply.
  rows_.clear();
  frozen_ = {};
  markQueue_.clear();  // the view reads every row again
  endResetModel();
  --resetDepth_;
}

void TreeViewItemModel::nodeChanged(TreeViewNode* node) {
  const QModelIndex at = indexForNode(node);
  // A node without a row on display has no valid index and needs no signal.
  if (at.isValid()) emit dataChanged(at, at.siblingAtColumn(kDateColumn));
}

}  // namespace velmor::app
