/*
 * Shows the RemoteTree to Qt views without a copy of its own: an index carries a raw pointer to
 * its node, and the view's questions are answered from that node. The root has no row and stands
 * behind the invalid index. Check-box clicks go through the tree's own toggle rule, while renames
 * and folder listings leave as signals for the owner to carry out. After nodes are replaced,
 * reload makes the views drop indexes whose pointers may no longer hold.
 */
#include "app/restore/RemoteTreeModel.h"

#include <QFileInfo>

#include "common/widgets/LocaleTimes.h"

namespace velmor::app {

namespace {

const std::vector<std::unique_ptr<RemoteTreeNode>>* childrenOf(const RemoteTreeNode* node) {
  return node ? &node->children : nullptr;
}

// Values other than 1 and -1 count as unchecked.
Qt::CheckState checkStateOf(const RemoteTreeNode& node) {
  if (node.checkState == 1) return Qt::Checked;
  if (node.checkState == -1) return Qt::PartiallyChecked;
  return Qt::Unchecked;
}

}  // namespace

RemoteTreeModel::RemoteTreeModel(RemoteTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {}

RemoteTreeNode* RemoteTreeModel::nodeForIndex(const QModelIndex& index) const {
  // Qt passes an invalid index as the parent of the top-level rows, so it means the root here, or
  // null while the tree has none. Callers that need a real row test isValid first, or they would
  // act on the root.
  if (!index.isValid()) return tree_.root();
  return static_cast<RemoteTreeNode*>(index.internalPointer());
}

// A node does not know its row, so its parent's children are searched for the same pointer, at a
// cost that grows with the folder. Null, the root and a node without a parent give an invalid
// index.
QModelIndex RemoteTreeModel::indexForNode(const RemoteTreeNode* node, int column) const {
  if (!node || node == tree_.root() || !node->parent) return {};
  const auto& siblings = node->parent->children;
  for (std::size_t row = 0; row < siblings.size(); ++row) {
    if (siblings[row].get() == node) {
      return createIndex(static_cast<int>(row), column, const_cast<RemoteTreeNode*>(node));
    }
  }
  return {};
}

QModelIndex RemoteTreeModel::index(int row, int column, const QModelIndex& parent) const {
  const auto* children = childrenOf(nodeForIndex(parent));
  if (!children || row < 0 || column < 0 || column >= ColumnCount || row >= static_cast<int>(children->size())) {
    return {};
  }
  return createIndex(row, column, (*children)[static_cast<std::size_t>(row)].get());
}

// For a first-level item the parent is the root, which indexForNode turns into the invalid index
// Qt expects. Other parents come back in column 0, the one column where rowCount reports rows.
QModelIndex RemoteTreeModel::parent(const QModelIndex& child) const {
  const RemoteTreeNode* node = child.isValid() ? nodeForIndex(child) : nullptr;
  if (!node || !node->parent) return {};
  return indexForNode(node->parent);
}

int RemoteTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const RemoteTreeNode* node = nodeForIndex(parent);
  if (!node || node->isAFile) return 0;
  return static_cast<int>(node->children.size());
}

int RemoteTreeModel::columnCount(const QModelIndex&) const { return ColumnCount; }

// An empty folder gets no expander, so a folder still to be listed needs its placeholder child to
// be opened at all.
bool RemoteTreeModel::hasChildren(const QModelIndex& parent) const {
  const RemoteTreeNode* node = nodeForIndex(parent);
  return node && !node->isAFile && !node->children.empty();
}

QVariant RemoteTreeModel::data(const QModelIndex& index, int role) const {
  const RemoteTreeNode* node = index.isValid() ? nodeForIndex(index) : nullptr;
  if (!node) return {};
  // Giving no check state for the placeholder keeps a check box off its row; flags and setData
  // refuse it as well.
  if (node->isPlaceholder) {
    if (index.column() == NameColumn && role == Qt::DisplayRole) return QString(RemoteTree::kPlaceholderMessage);
    return {};
  }
  switch (index.column()) {
    case CheckColumn:
      if (role == Qt::CheckStateRole) return checkStateOf(*node);
      break;
    case NameColumn:
      if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::EditRole)
        return QString::fromStdString(node->relativePath);
      if (role == Qt::DecorationRole) {
        if (!node->isAFile) return icons_.icon(QFileIconProvider::Folder);
        // The icon of the file's kind; a desktop without an icon for it shows the plain file's.
        const QIcon kind = icons_.icon(QFileInfo(QString::fromStdString(node->relativePath)));
        return kind.isNull() ? icons_.icon(QFileIconProvider::File) : kind;
      }
      break;
    case SizeColumn:
      if (role == Qt::DisplayRole) return QString::fromStdString(node->fileSize);
      if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
      break;
    case DateColumn:
      // The listing's date in the desktop's own date and clock.
      if (role == Qt::DisplayRole) return QString::fromStdString(widgets::LocaleTimes::shown(node->modificationDate));
      break;
    case VersionColumn:
      if (role == Qt::DisplayRole) return QString::fromStdString(node->fileVersion);
      break;
    default:
      break;
  }
  return {};
}

bool RemoteTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  RemoteTreeNode* node = index.isValid() ? nodeForIndex(index) : nullptr;
  if (node && !node->isPlaceholder && namesEditable_ && index.column() == NameColumn && role == Qt::EditRole) {
    const QString name = value.toString();
    // An empty or unchanged name ends the edit without a rename request.
    if (name.isEmpty() || name.toStdString() == node->relativePath) return false;
    emit renameRequested(QString::fromStdString(node->fullPath), name);
    return false;  // the tree changes when the rename answers
  }
  if (!node || node->isPlaceholder || index.column() != CheckColumn || role != Qt::CheckStateRole) return false;
  (void)value;  // the tree's rule decides the new mark, whatever the view proposes
  // The click can change the node's whole branch and every ancestor; the rows stay as they are.
  emit layoutAboutToBeChanged();
  // This works on the node itself, so parents and children get their marks in the same call,
  // between the two layout signals that make the views read them again.
  tree_.toggleCheckboxStateforNode(*node);
  emit layoutChanged();
  emit selectionToggled();
  return true;
}

Qt::ItemFlags RemoteTreeModel::flags(const QModelIndex& index) const {
  const RemoteTreeNode* node = index.isValid() ? nodeForIndex(index) : nullptr;
  if (!node) return Qt::NoItemFlags;
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The box needs both this flag, to be clickable, and the check state from data, to be drawn.
  if (!node->isPlaceholder && index.column() == CheckColumn) flags |= Qt::ItemIsUserCheckable;
  if (!node->isPlaceholder && namesEditable_ && index.column() == NameColumn) flags |= Qt::ItemIsEditable;
  return flags;
}

QVariant RemoteTreeModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case NameColumn: return QStringLiteral("Name");
    case SizeColumn: return QStringLiteral("Size");
    case DateColumn: return QStringLiteral("Date Modified");
    case VersionColumn: return QStringLiteral("Version");
    default: return QString();
  }
}

void RemoteTreeModel::sort(int column, Qt::SortOrder order) {
  if (!tree_.root()) return;
  // The check column, the name column and a column without a key, such as the -1 Qt uses for no
  // sorting, all sort by name.
  RemoteTree::SortKey key = RemoteTree::SortKey::Name;
  if (column == SizeColumn) key = RemoteTree::SortKey::Size;
  if (column == DateColumn) key = RemoteTree::SortKey::Date;
  if (column == VersionColumn) key = RemoteTree::SortKey::Version;
  emit layoutAboutToBeChanged();
  tree_.sortNodeRecursively(*tree_.root(), order == Qt::AscendingOrder, key);
  emit layoutChanged();
}

// The tree has already changed when this runs. The reset makes views forget their selection and
// open rows together with the old indexes.
void RemoteTreeModel::reload() {
  beginResetModel();
  endResetModel();
}

void RemoteTreeModel::itemExpanded(const QModelIndex& index) {
  const RemoteTreeNode* node = nodeForIndex(index);
  if (!node || node->isAFile) return;
  // Asked before the isExpanded test, so a folder that is already listed can be refused too.
  if (mayExpand_ && !mayExpand_(*node)) {
    emit expandRefused(index);
    return;
  }
  if (node->isExpanded) return;
  // A folder with no children or just the placeholder asks for its listing. One real file among
  // the children, even as the only child, means the listing is there and nothing is sent.
  const bool onlyPlaceholder = node->children.size() == 1 && node->children.front()->isPlaceholder;
  if (node->children.empty() || onlyPlaceholder) emit folderNeedsListing(QString::fromStdString(node->fullPath));
}

}  // namespace velmor::app
