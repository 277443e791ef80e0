// One listing of a folder of an older rsync account on the server, for a restore: rsync in dry-run,
// recursive mode through this run's tunnel, its listing lines (column option 8) turned into records and
// handed to the delegate in chunks while it runs. The child runs as the profile's user with the password in
// its environment alone; its output goes in chunk files to a fresh root-only folder of this listing, so two
// listings never share chunks. Names with "." or ".." components, NUL, CR or LF are never delivered. A
// listing fails on rsync's "error:" text (any case), a non-zero exit or a signal; a cancelled one tells the
// delegate once and delivers nothing more. Callbacks on the listing's serial queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/foundation/VDCommandDelegate.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/RSyncSearchControllerDelegate.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class RSyncSearchController final : public VDCommandDelegate,
                                    public std::enable_shared_from_this<RSyncSearchController> {
 public:
  RSyncSearchController(std::shared_ptr<platform::DispatchQueue> queue,
                        std::shared_ptr<platform::Clock> clock = nullptr);
  ~RSyncSearchController() override;

  void setDelegate(std::weak_ptr<RSyncSearchControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setUser(ClientUser user) { user_ = std::move(user); }
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  // The local port of the run's tunnel.
  void setTunnelPort(std::uint16_t port) { port_ = port; }
  void setPathRoot(std::string root) { rootPath_ = std::move(root); }
  const std::string& rootPath() const { return rootPath_; }
  void setSearchKey(std::string key) { searchKey_ = std::move(key); }
  void setParentFolderPath(std::string folder) { parentFolder_ = std::move(folder); }
  const std::string& parentFolder() const { return parentFolder_; }
  void setSnapshotVersion(std::string label) { snapshotVersion_ = std::move(label); }
  const std::string& snapshotVersion() const { return snapshotVersion_; }

  // The arguments after the executable; nullopt when the root or key holds NUL, CR or LF.
  std::optional<std::vector<std::string>> arguments() const;
  // Whether a listed name may be delivered: no "." or ".." component, no NUL, CR or LF.
  static bool isDeliverableName(std::string_view name);
  // The records of listing lines, as they are delivered.
  std::vector<RSyncListedFile> recordsOf(const std::vector<std::string>& lines) const;

  // False, with the delegate told why, when the listing cannot start.
  bool startSearch();
  void cancelSearch();
  bool isRunning() const { return running_.load(); }
  bool searchWasCancelled() const { return cancelled_.load(); }
  std::string searchFolderPath() const;

  void readOutPut(VDCommandExcecuter& executer) override;
  void ztsTaskFinished(VDCommandExcecuter& executer) override;

 private:
  void searchFileInOutput(const std::vector<std::string>& lines);
  void fail(const std::string& error);
  void tellCancelOnce();
  void cleanUp();
  template <typename Call>
  void tellDelegate(Call call) {
    if (const auto delegate = delegate_.lock()) call(*delegate);
  }

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::Clock> clock_;
  std::weak_ptr<RSyncSearchControllerDelegate> delegate_;
  ClientUser user_;
  OperationProfile profile_;
  std::string executorPath_;
  std::uint16_t port_ = 0;
  std::string rootPath_ = "/";
  std::string searchKey_;
  std::string parentFolder_;
  std::string snapshotVersion_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> cancelTold_{false};
  mutable std::mutex mutex_;
  std::string searchFolder_;
  std::unique_ptr<VDCommandExcecuter> runner_;
};

}  // namespace velmor::daemon
