// The Restore tab's version listings through the storage utility: one ZTSVersionHistoryController per asked
// file, the newest request replacing one still running, whose versions go back to the tab as the versions
// pane's records (or a failure). Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/ZTSVersionHistoryController.h"
#include "app/restore/VersionViewController.h"

namespace velmor::app {

class RestoreVersionListing : public ZTSVersionHistoryControllerDelegate,
                              public std::enable_shared_from_this<RestoreVersionListing> {
 public:
  struct Options {
    std::string executable;                // "ExecuterPathZTS"
    std::optional<std::string> proxyFile;  // the proxy settings file
    std::function<std::string()> restoreDeviceId;
    bool trash = false;  // the versions of a trashed file
    std::function<void(const std::vector<VersionViewController::VersionRecord>& records)> finished;
    std::function<void(const std::string& errorText)> failed;
  };

  static std::shared_ptr<RestoreVersionListing> create(Options options) {
    return std::shared_ptr<RestoreVersionListing>(new RestoreVersionListing(std::move(options)));
  }

  // Lists the versions of the file at path ("/" in front).
  void start(const std::string& path);
  // Stops the run under way; it answers nothing.
  void cancel() { running_.reset(); }
  bool running() const { return running_ != nullptr; }

  void ZTSVersionHistoryDidFinishSuccessfully(ZTSVersionHistoryController& controller,
                                              const std::vector<FileSystemNode>& withOutput) override;
  void ZTSVersionHistoryDidFailWithError(const std::string& error, ZTSVersionHistoryController& controller) override;

 private:
  explicit RestoreVersionListing(Options options) : options_(std::move(options)) {}

  Options options_;
  std::shared_ptr<ZTSVersionHistoryController> running_;
};

}  // namespace velmor::app
