// The server search of an older restore for a storage-service account: the storage utility lists what is
// stored below a folder (for a folder version, a dedup account's trash or snapshot, or plainly) and the
// found files reach the delegate page by page while it runs; a snapshot's files are named by their
// version ("_DKVER" and three digits). The utility runs as the profile's user with its password and key as
// paths of 0600 files of that user; its output goes to a fresh root-only folder of this search alone,
// removed at the end and on cancel. A search fails on the utility's error line, on its device and
// encryption texts, on a non-zero exit or a signal. An rsync account's dry-run listing goes only through the
// restore's own tunnel on this computer (its local port), never straight to the server; its password reaches
// that child alone, and any "error:" text fails it. Threads: the runner's callbacks and every delegate call
// come on the search's queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/VDCommandDelegate.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/managers/RestoreSearchEntry.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"

namespace velmor::daemon {

class LegacyRemoteSearch;

// What the search tells its creator and asks of it; empty defaults.
class LegacyRemoteSearchDelegate {
 public:
  virtual ~LegacyRemoteSearchDelegate() = default;
  virtual void searchDidStart(LegacyRemoteSearch& /*search*/) {}
  virtual void searchDidReceiveData(const std::vector<RestoreSearchEntry>& /*data*/, LegacyRemoteSearch& /*search*/) {}
  virtual void searchDidFinishSuccessfully(LegacyRemoteSearch& /*search*/) {}
  virtual void searchDidFailWithError(const std::string& /*error*/, LegacyRemoteSearch& /*search*/) {}
  virtual void searchDidCancel(LegacyRemoteSearch& /*search*/) {}
  virtual std::string deviceId() { return {}; }
  virtual std::string snapShotEndDate() { return {}; }
  virtual bool isSnapShot() { return false; }
  virtual bool isDedupTrashRestore() { return false; }
};

class LegacyRemoteSearch final : public VDCommandDelegate, public std::enable_shared_from_this<LegacyRemoteSearch> {
 public:
  static constexpr const char* kRsyncText =
      "The listing of an rsync account runs through its restore's secure tunnel, which this search does not have.";
  // An rsync account's listing: a dry run through the tunnel's local port.
  static std::vector<std::string> rsyncArgumentsFor(const std::string& userName, const std::string& tunnelPort,
                                                    const std::string& root, const std::string& key);

  // What one search's argument list is made of.
  struct Arguments {
    bool isDedup = false, isFolderVersionRestore = false, isTrash = false, isSnapshot = false;
    std::int64_t folderVersion = 0;
    std::string proxy, port, passwordFile, keyFile, deviceId, snapshotEndDate;
    std::string userName, server, root, key;
  };
  // The utility's arguments after its path, by the first case that holds.
  static std::vector<std::string> argumentsFor(const Arguments& a);
  // The files of output lines; for a snapshot each named by its version, and one whose version has no such
  // name left out.
  static std::vector<RestoreSearchEntry> entriesFrom(const std::vector<std::string>& lines, bool snapshot);
  static std::vector<RestoreSearchEntry> entriesFrom(std::string_view text, bool snapshot);
  // The utility's texts that fail a search (its error line; its device and encryption texts anywhere).
  static bool isFailureText(const std::string& errorText, const std::string& allText);

  explicit LegacyRemoteSearch(std::shared_ptr<platform::DispatchQueue> queue = nullptr,
                              std::shared_ptr<platform::Clock> clock = nullptr);
  ~LegacyRemoteSearch() override;

  void setDelegate(std::weak_ptr<LegacyRemoteSearchDelegate> delegate) { delegate_ = std::move(delegate); }
  void setUser(ClientUser user, bool isZTS) {
    user_ = std::move(user);
    isZTS_ = isZTS;
  }
  void setProfile(OperationProfile profile) { profile_ = std::move(profile); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(const std::string& path);
  void setProxyDetails(ProxyController proxy) { proxy_ = std::move(proxy); }
  void setIsDedupServer(bool dedup) { isDedup_ = dedup; }
  void setPathRoot(std::string root) { root_ = std::move(root); }
  void setSearchKey(std::string key) { key_ = std::move(key); }
  void setIsFolderVersionRestore(bool folderVersion) { isFolderVersionRestore_ = folderVersion; }
  void setFolderVersion(std::int64_t version) { folderVersion_ = version; }
  // An rsync account's search: the port option of the restore's tunnel ("--port=<local port>") and the
  // folder its entries are named below.
  void setTunnelPort(std::string portOption) { tunnelPort_ = std::move(portOption); }
  void setParentFolderPath(std::string folder) { parentFolder_ = std::move(folder); }

  bool isRunning() const { return running_.load(); }
  bool searchWasCancelled() const { return cancelled_.load(); }
  std::int64_t FileCount() const { return fileCount_.load(); }
  std::string searchFolderPath() const;

  // Starts the search; false, with the delegate told why, when it cannot run.
  bool startSearch();
  // Stops the utility; reading stops before the next chunk file and the delegate hears searchDidCancel.
  void cancelSearch();

  void readOutPut(VDCommandExcecuter& executer) override;
  void ztsTaskFinished(VDCommandExcecuter& executer) override;

 private:
  template <typename Call>
  void tell(Call call);
  bool startRsyncSearch();
  void deliver(std::string_view text);
  void fail(const std::string& error);
  void reportCancel();
  void cleanUp();

  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<platform::Clock> clock_;
  std::weak_ptr<LegacyRemoteSearchDelegate> delegate_;
  ClientUser user_;
  bool isZTS_ = true;
  OperationProfile profile_;
  std::string executorPath_;
  std::optional<ProxyController> proxy_;
  bool isDedup_ = false;
  std::string root_ = "/";
  std::string key_;
  bool isFolderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  bool snapshot_ = false;
  std::string tunnelPort_;
  std::string parentFolder_;

  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> cancelReported_{false};
  std::atomic<std::int64_t> fileCount_{0};
  mutable std::mutex mutex_;
  std::string folder_;
  std::unique_ptr<VDCommandExcecuter> runner_;
  std::unique_ptr<UtilitySecretFiles> secrets_;
};

}  // namespace velmor::daemon
