// The managers of remote files that the shell drives: the delete requests (the record-database managers and
// the quota request are app/remote's). An interface with empty defaults until its own issue builds it. Main
// thread only.
#pragma once

#include <string>

namespace velmor::app {

// Delete requests of storage-service and older accounts.
class DeleteController {
 public:
  virtual ~DeleteController() = default;
  virtual void setProxyObjectWithSettingsFile(const std::string& /*path*/) {}
  virtual void setExecutorPath(const std::string& /*path*/) {}
  virtual void cancelDelete() {}
};

}  // namespace velmor::app
