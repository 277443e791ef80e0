// How a desktop program's main thread waits for something that arrives through its loop (the daemon's
// answer to a request): the Qt loop runs meanwhile, so windows, timers and the main queue go on, and
// done() is asked again every few milliseconds. Main thread only.
#pragma once

#include <functional>

namespace velmor::widgets {

// A waiter that runs the loop until done() holds; empty when the program has no Qt application.
std::function<void(const std::function<bool()>& done)> loopWait();

}  // namespace velmor::widgets
