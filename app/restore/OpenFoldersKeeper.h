// Keeps the folders a person opened in a remote tree's outline open when the model is reset (every
// listing's answer resets it): the open folders are remembered by path and opened again after the reset,
// without asking for their listings again. Main thread only; lives as long as the view.
#pragma once

#include <QObject>
#include <QTreeView>
#include <set>
#include <string>

#include "app/restore/RemoteTree.h"
#include "app/restore/RemoteTreeModel.h"

namespace velmor::app {

class OpenFoldersKeeper : public QObject {
  Q_OBJECT

 public:
  OpenFoldersKeeper(QTreeView& outline, RemoteTreeModel& model, RemoteTree& tree);
  const std::set<std::string>& openFolders() const { return openFolders_; }

 private:
  QTreeView& outline_;
  RemoteTreeModel& model_;
  RemoteTree& tree_;
  std::set<std::string> openFolders_;
};

}  // namespace velmor::app
