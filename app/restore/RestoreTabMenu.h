// The Restore tab's tree menu: a right click on the tree opens the context menu of the clicked row, and
// the chosen action runs on the tab for that row, found again by its item's path. Main thread only.
#pragma once

namespace velmor::app {

class RestoreTab;

class RestoreTabMenu {
 public:
  // Connects the tab's tree to the menu for as long as the tab lives.
  static void attach(RestoreTab& tab);
};

}  // namespace velmor::app
