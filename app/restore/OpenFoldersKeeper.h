// Keeps what a person did in a remote tree's outline when the model is reset (every listing's answer resets
// it): the folders they opened, remembered by path and opened again after the reset without asking for
// their listings again, and the row they are on, so the keyboard goes on from there (Right opens a folder,
// its listing resets the model, Down goes to its first entry). Main thread only; lives as long as the view.
#pragma once

#include <QObject>
#include <QTreeView>
#include <optional>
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
  // The current row's path; none before the person chose a row.
  std::optional<std::string> current_;
};

}  // namespace velmor::app
