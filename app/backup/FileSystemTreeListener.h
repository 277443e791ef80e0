// What the checkbox tree of the computer's files tells the view model above it: a folder's rows change as
// a whole (the apply block makes the change, between the view model's announcements), the marks changed,
// or everything is to be read again. Every method has a default that just applies. Main thread only.
#pragma once

#include <functional>

#include "app/backup/model/TreeViewNode.h"

namespace velmor::app {

class FileSystemTreeListener {
 public:
  virtual ~FileSystemTreeListener() = default;
  // parent is the root for the top level.
  virtual void changeChildren(TreeViewNode* /*parent*/, const std::function<void()>& apply) { apply(); }
  virtual void marksChanged() {}
  virtual void resetAll(const std::function<void()>& apply) { apply(); }
  // One node's texts changed (its folder size).
  virtual void nodeChanged(TreeViewNode* /*node*/) {}
};

}  // namespace velmor::app
