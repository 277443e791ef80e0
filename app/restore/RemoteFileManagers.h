// The managers of remote files and the app's databases that the shell drives: the record-database
// managers and the delete requests. Interfaces with empty defaults until their own
// issue builds them. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

// The online record-database manager of the application.
class VelmorDBManager {
 public:
  virtual ~VelmorDBManager() = default;
  virtual void stopDBOperation() {}
  virtual void updaterTimer() {}
};

// The record-database manager of a local destination.
class LocalVelmorDBManager {
 public:
  virtual ~LocalVelmorDBManager() = default;
  virtual void stopDBOperation() {}
  virtual void updaterTimer() {}
};

// Delete requests of storage-service and older accounts.
class DeleteController {
 public:
  virtual ~DeleteController() = default;
  virtual void setProxyObjectWithSettingsFile(const std::string& /*path*/) {}
  virtual void setExecutorPath(const std::string& /*path*/) {}
  virtual void cancelDelete() {}
};

}  // namespace velmor::app
