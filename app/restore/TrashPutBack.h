// The move of trashed items back to where they were on the server, as the trash views drive it: the paths
// go in, and one end comes back on the main queue with the paths moved (as the account names them) or the
// reason it failed. Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velmor::app {

class TrashPutBack {
 public:
  struct Result {
    bool failed = false;
    std::vector<std::string> moved;
    std::string reason;
  };
  using Done = std::function<void(const Result& result)>;

  virtual ~TrashPutBack() = default;
  // Starts the move; done is called once.
  virtual void moveFilesToOriginalLocation(const std::vector<std::string>& paths, Done done) = 0;
};

}  // namespace velmor::app
