// The place of a screen where one pane at a time stands (the restore set's place beside a tree, the room
// below a results table): a pane given is placed and shown, the one it replaces is hidden and taken out
// (it belongs to another screen, which may place it again). Main thread only; holds no pane's ownership.
#pragma once

#include <QWidget>
#include <functional>

namespace velmor::app {

class PaneSlot {
 public:
  // Stands pane in the slot through place (null: the slot empties); the same pane again is only shown.
  void hold(QWidget* pane, const std::function<void(QWidget* pane)>& place);
  QWidget* held() const { return held_; }

 private:
  QWidget* held_ = nullptr;
  QWidget* placedIn_ = nullptr;  // the widget place() put the held pane in
};

}  // namespace velmor::app
