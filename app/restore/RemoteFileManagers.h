// The managers of remote files that the shell drives: the quota request and the delete requests (the
// record-database managers are app/remote's). Interfaces with empty defaults until their own issue
// builds them. Main thread only.
#pragma once

#include <string>

namespace velmor::app {

// The storage utility's quota request.
class ZTSQuotaController {
 public:
  virtual ~ZTSQuotaController() = default;
  // "FromFile" (the utility's quota file) or empty (ask the server).
  virtual void setCommandType(const std::string& type) { mCommandType_ = type; }
  const std::string& mCommandType() const { return mCommandType_; }
  virtual void setProxyObjectWithSettingsFile(const std::string& /*path*/) {}
  virtual void setExecutorPath(const std::string& /*path*/) {}
  virtual void runCalQuota() {}

 private:
  std::string mCommandType_;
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
