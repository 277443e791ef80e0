// The size of one remote folder of an older account through the service's compute-size script, sent
// synchronously on the calling thread (the Restore tab runs it on a thread of its own), which also hears
// the answer: exactly one of the two folder-size calls. Not synchronised: one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/remote/FolderSizeCalculationDelegate.h"

namespace velmor::app {

class RsyncFolderSizeController {
 public:
  static constexpr const char* kProxyFailure = "Proxy Failure: folder size calculation script failed.";

  void setDelegate(std::weak_ptr<FolderSizeCalculationDelegate> delegate) { delegate_ = std::move(delegate); }
  // Kept for the callers; the request does not use them.
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  // nullopt is ignored.
  void setFilePath(const std::optional<std::string>& path) {
    if (path) mFilePath_ = *path;
  }
  const std::string& mFilePath() const { return mFilePath_; }

  void startFolderSizeCalculation();

  // The path as the script takes it: the scripts' encoding, and in a nightly snapshot's components the
  // signed-in name replaced by the account's.
  static std::string scriptPath(const std::string& path, const std::string& loggedUserName,
                                const std::string& userName);

 private:
  void fail(const std::string& error);

  std::weak_ptr<FolderSizeCalculationDelegate> delegate_;
  std::string executorPath_;
  std::string proxySettingsFile_;
  std::string mFilePath_;
};

}  // namespace velmor::app
