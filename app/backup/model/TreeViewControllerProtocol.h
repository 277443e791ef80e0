// What a checkbox tree's owner hears from the tree model: save requests after changes of the selection,
// redraws and the cancelling of its loads. Every method has an empty default. Called on the main thread.
#pragma once

namespace velmor::app {

class TreeViewControllerProtocol {
 public:
  virtual ~TreeViewControllerProtocol() = default;
  virtual void saveHistoryDataToDisk() {}
  virtual void saveEmptyDataToDisk() {}
  virtual void saveDataToDisk() {}
  virtual void setmCancelOperation(bool /*cancel*/) {}
  virtual void reloadData() {}
  // True for the owners that keep their selection on disk after every click (the restore and dedup trash
  // trees); the local disk tree saves through its own rules instead.
  virtual bool savesAfterEveryClick() const { return false; }
};

}  // namespace velmor::app
