// The Restore tab's tree as a Qt item model: a check-box column with three states, then "Name", "Size",
// "Date Modified" and "Version". A folder not yet listed shows one "Loading..." row and asks for its listing
// when it is first expanded; a click on a check box applies the tree's rule and asks the owner to store the
// selection. Only from the GUI thread; the tree is the owner's and outlives the model.
#pragma once

#include <QAbstractItemModel>
#include <QFileIconProvider>
#include <QString>
#include <functional>

#include "app/restore/RemoteTree.h"

namespace velmor::app {

class RemoteTreeModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column { CheckColumn = 0, NameColumn, SizeColumn, DateColumn, VersionColumn, ColumnCount };

  explicit RemoteTreeModel(RemoteTree& tree, QObject* parent = nullptr);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;

  RemoteTreeNode* nodeForIndex(const QModelIndex& index) const;
  QModelIndex indexForNode(const RemoteTreeNode* node, int column = 0) const;
  // The whole tree changed (a listing answered, a refresh cleared it).
  void reload();
  // The outline view expanded an item: a folder that shows only its placeholder asks for its listing.
  void itemExpanded(const QModelIndex& index);
  // Whether the items' names may be edited (a rename); off by default.
  void setNamesEditable(bool editable) { namesEditable_ = editable; }
  // Whether a folder may open now (not while it or a folder above it is being renamed); none: always.
  void setExpandGuard(std::function<bool(const RemoteTreeNode&)> guard) { mayExpand_ = std::move(guard); }

 signals:
  void folderNeedsListing(const QString& fullPath);
  // A check box changed the selection: the restore set is to be stored.
  void selectionToggled();
  // A new name was committed in an item's name cell; the name shown stays until the rename answers.
  void renameRequested(const QString& fullPath, const QString& newName);
  // A folder the view opened may not open now: the view is to close it again.
  void expandRefused(const QModelIndex& index);

 private:
  RemoteTree& tree_;
  QFileIconProvider icons_;
  bool namesEditable_ = false;
  std::function<bool(const RemoteTreeNode&)> mayExpand_;
};

}  // namespace velmor::app
