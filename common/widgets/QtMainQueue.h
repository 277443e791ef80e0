// Binds the main dispatch queue to the Qt event loop: while a binding lives, blocks handed to
// platform::DispatchQueue::main() from any thread run on the GUI thread, in order, between Qt's own events.
// Make one in main, on the GUI thread, right after the QApplication, and let it end before the application
// does (blocks posted after that wait for a new binding).
#pragma once

namespace velmor {

class QtMainQueueBinding {
 public:
  QtMainQueueBinding();
  ~QtMainQueueBinding();
  QtMainQueueBinding(const QtMainQueueBinding&) = delete;
  QtMainQueueBinding& operator=(const QtMainQueueBinding&) = delete;
};

}  // namespace velmor
