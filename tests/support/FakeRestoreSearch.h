// A restore search that searches nothing, for tests of the restore input-file writer: it keeps the
// settings it was given and records each start and cancel; the test plays the search's reports to the
// writer itself and says how many entries the last search delivered. The maker hands out the one fake.
// Safe to use from the test's thread and the restore's queue.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/managers/VelmorRestoreProcessesFilesCreator.h"

namespace testsupport {

class FakeRestoreSearch final : public velmor::daemon::RestoreSearch {
 public:
  // One start: "server", "local" or "files", with the settings it ran with.
  struct Start {
    std::string kind;
    std::string root;
    std::string key;
    std::int32_t opType = 0;
    std::string parentFolder;
    std::optional<platform::PlistDict> fileGroup;
  };

  // The maker of a creator, handing out this search and noting whom and which queue it was made for.
  static velmor::daemon::VelmorRestoreProcessesFilesCreator::SearchMaker maker(
      std::shared_ptr<FakeRestoreSearch> self) {
    return [self](std::shared_ptr<const velmor::VelmorUserData> user,
                  std::shared_ptr<platform::DispatchQueue> queue) {
      std::lock_guard lock(self->mutex_);
      self->user_ = std::move(user);
      self->queue_ = std::move(queue);
      ++self->made_;
      return self;
    };
  }

  void setDelegate(std::weak_ptr<velmor::daemon::VelmorSearchControllerDelegateProtocol> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  void setIsZTS(bool on) override {
    locked([&] { isZTS_ = on; });
  }
  void setExecutorPath(std::string path) override {
    locked([&] { executor_ = std::move(path); });
  }
  void setMVDSupportFileManger(std::shared_ptr<const velmor::VDSupportFileManager> files) override {
    locked([&] { files_ = std::move(files); });
  }
  void setProxyDetails(velmor::ProxyController proxy) override {
    locked([&] { proxy_ = std::move(proxy); });
  }
  void setSearchKey(std::string key) override {
    locked([&] { key_ = std::move(key); });
  }
  void setPathRoot(std::string root) override {
    locked([&] { root_ = std::move(root); });
  }
  void setParentFolderPath(std::string folder) override {
    locked([&] { parentFolder_ = std::move(folder); });
  }
  void setIsFolderVersionRestore(bool on) override {
    locked([&] { folderVersionRestore_ = on; });
  }
  void setFolderVersion(std::int64_t version) override {
    locked([&] { folderVersion_ = version; });
  }
  void setOpType(std::int32_t opType) override {
    locked([&] { opType_ = opType; });
  }
  void setMIsLocalSearch(bool on) override {
    locked([&] { local_ = on; });
  }
  void setShouldUseNewArguments(bool on) override {
    locked([&] { newArguments_ = on; });
  }

  void startSearchWithProcessLib() override { record("server", std::nullopt); }
  void startLocalSearch() override { record("local", std::nullopt); }
  void startSearchForFiles(platform::PlistDict group) override { record("files", std::move(group)); }
  void cancelSearch() override {
    locked([&] { ++cancels_; });
  }
  void closeFileSearchDBQuery() override {
    locked([&] { ++closes_; });
  }

  std::int64_t FileCount() const override {
    std::lock_guard lock(mutex_);
    return fileCount_;
  }
  std::string rootPath() const override {
    std::lock_guard lock(mutex_);
    return root_;
  }

  // --- For the test ---
  void setFileCount(std::int64_t count) {
    locked([&] { fileCount_ = count; });
  }
  std::vector<Start> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  int cancels() const {
    std::lock_guard lock(mutex_);
    return cancels_;
  }
  int closes() const {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // The restore's queue, on which the search's reports are made (nullptr before the search was made).
  std::shared_ptr<platform::DispatchQueue> queue() const {
    std::lock_guard lock(mutex_);
    return queue_;
  }
  std::shared_ptr<const velmor::VelmorUserData> user() const {
    std::lock_guard lock(mutex_);
    return user_;
  }
  int made() const {
    std::lock_guard lock(mutex_);
    return made_;
  }
  bool isZTS() const {
    std::lock_guard lock(mutex_);
    return isZTS_;
  }
  std::string executor() const {
    std::lock_guard lock(mutex_);
    return executor_;
  }
  bool local() const {
    std::lock_guard lock(mutex_);
    return local_;
  }
  bool folderVersionRestore() const {
    std::lock_guard lock(mutex_);
    return folderVersionRestore_;
  }
  std::int64_t folderVersion() const {
    std::lock_guard lock(mutex_);
    return folderVersion_;
  }
  bool newArguments() const {
    std::lock_guard lock(mutex_);
    return newArguments_;
  }
  bool hasDelegate() const {
    std::lock_guard lock(mutex_);
    return !delegate_.expired();
  }

 private:
  template <typename F>
  void locked(F&& change) {
    std::lock_guard lock(mutex_);
    change();
  }
  void record(const char* kind, std::optional<platform::PlistDict> group) {
    std::lock_guard lock(mutex_);
    starts_.push_back({kind, root_, key_, opType_, parentFolder_, std::move(group)});
  }

  mutable std::mutex mutex_;
  std::weak_ptr<velmor::daemon::VelmorSearchControllerDelegateProtocol> delegate_;
  std::shared_ptr<const velmor::VelmorUserData> user_;
  std::shared_ptr<platform::DispatchQueue> queue_;
  std::shared_ptr<const velmor::VDSupportFileManager> files_;
  std::optional<velmor::ProxyController> proxy_;
  bool isZTS_ = true;
  std::string executor_;
  std::string key_;
  std::string root_ = "/";
  std::string parentFolder_;
  bool folderVersionRestore_ = false;
  std::int64_t folderVersion_ = 0;
  std::int32_t opType_ = 0;
  bool local_ = false;
  bool newArguments_ = false;
  std::int64_t fileCount_ = 0;
  std::vector<Start> starts_;
  int cancels_ = 0;
  int closes_ = 0;
  int made_ = 0;
};

}  // namespace testsupport
