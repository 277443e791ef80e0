// One search of an account's files (or its trash) on the storage service with the storage utility, the
// older and simpler form: the found files reach the delegate in batches while the utility runs. The utility
// runs as the profile's user; its password and key reach it as paths of 0600 files of that user, never as
// argument text. Its output goes in chunk files to a fresh root-only folder of this search, removed at the
// end and on cancel, so no search ever reads another's results. A search fails on the utility's error line,
// a non-zero exit or a signal; the files found until then stay in fileList(). One search at a time; the
// runner's callbacks and the delegate run on the controller's serial queue.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/VDCommandDelegate.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/ZTSSearchControllerDelegate.h"
#include "daemon/managers/RestoreSearchEntry.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class ZTSSearchController final : public VDCommandDelegate, public std::enable_shared_from_this<ZTSSearchController> {
 public:
  static constexpr const char* kUtilityErrorMark = "vdzts error:";

  // The queue and clock may be given by tests; none means a queue of the controller's own and the real clock.
  explicit ZTSSearchController(std::shared_ptr<platform::DispatchQueue> queue = nullptr,
                               std::shared_ptr<platform::Clock> clock = nullptr);
  ~ZTSSearchController() override;

  void setDelegate(std::weak_ptr<ZTSSearchControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setUser(ClientUser user) { user_ = std::move(user); }
  const ClientUser& userInfo() const { return user_; }
  // The user the utility runs as, whose home holds its secret files.
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(const std::string& path);
  void setProxyDetails(ProxyController proxy) { proxy_ = std::move(proxy); }
  void setPathRoot(std::string root) { rootPath_ = std::move(root); }
  const std::string& rootPath() const { return rootPath_; }
  void setSearchKey(std::string key) { searchKey_ = std::move(key); }
  void setMSearchInTrash(bool inTrash) { searchInTrash_ = inTrash; }

  bool isRunning() const { return running_.load(); }
  bool searchWasCancelled() const { return cancelled_.load(); }
  std::vector<RestoreSearchEntry> fileList() const;
  // The chunk folder of the search under way (empty when none).
  std::string searchFolderPath() const;

  // The utility's arguments after its path, the secrets given as the paths of their files.
  std::vector<std::string> argumentsWith(const std::string& passwordFile, const std::string& keyFile) const;

  // False, with the delegate told why, when the search cannot start (no proxy settings, no profile, no
  // folder for its output or its secrets).
  bool startSearch();
  // Stops the utility; reading stops before the next chunk file; no end follows; the folder goes.
  void cancelSearch();

  void readOutPut(VDCommandExcecuter& executer) override;
  void ztsTaskFinished(VDCommandExcecuter& executer) override;

 private:
  void deliver(const std::vector<std::string>& lines);
  void fail(const std::string& error);
  void cleanUp();
  template <typename Call>
  void tellDelegate(Call call);

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::Clock> clock_;
  std::weak_ptr<ZTSSearchControllerDelegate> delegate_;
  ClientUser user_;
  OperationProfile profile_;
  std::string executorPath_;
  std::optional<ProxyController> proxy_;
  std::string rootPath_ = "/";
  std::string searchKey_;
  bool searchInTrash_ = false;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  std::vector<RestoreSearchEntry> fileList_;
  std::string searchFolder_;
  std::unique_ptr<VDCommandExcecuter> runner_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
};

}  // namespace velmor::daemon
