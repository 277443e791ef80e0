// The restore input-file writer's search in the daemon: the restore's search controller, each call passed
// on as it is. Threads as the controller's.
#pragma once

#include <memory>

#include "daemon/managers/RestoreSearch.h"
#include "daemon/managers/VelmorRestoreSearchController.h"

namespace velmor::daemon {

class ControllerRestoreSearch final : public RestoreSearch {
 public:
  explicit ControllerRestoreSearch(std::shared_ptr<VelmorRestoreSearchController> controller)
      : controller_(std::move(controller)) {}

  void setDelegate(std::weak_ptr<VelmorSearchControllerDelegateProtocol> delegate) override {
    controller_->setDelegate(std::move(delegate));
  }
  void setIsZTS(bool isZTS) override { controller_->setIsZTS(isZTS); }
  void setExecutorPath(std::string path) override { controller_->setExecutorPath(std::move(path)); }
  void setMVDSupportFileManger(std::shared_ptr<const VDSupportFileManager> manager) override {
    controller_->setMVDSupportFileManger(std::move(manager));
  }
  void setProxyDetails(ProxyController proxy) override { controller_->setProxyDetails(std::move(proxy)); }
  void setSearchKey(std::string key) override { controller_->setSearchKey(std::move(key)); }
  void setPathRoot(std::string root) override { controller_->setPathRoot(std::move(root)); }
  void setParentFolderPath(std::string folder) override {
    controller_->setParentFolderPath(std::move(folder));
  }
  void setIsFolderVersionRestore(bool on) override { controller_->setIsFolderVersionRestore(on); }
  void setFolderVersion(std::int64_t version) override { controller_->setFolderVersion(version); }
  void setOpType(std::int32_t opType) override { controller_->setOpType(opType); }
  void setMIsLocalSearch(bool on) override { controller_->setMIsLocalSearch(on); }
  void setShouldUseNewArguments(bool on) override { controller_->setShouldUseNewArguments(on); }

  void startSearchWithProcessLib() override { controller_->startSearchWithProcessLib(); }
  void startLocalSearch() override { controller_->startLocalSearch(); }
  void startSearchForFiles(platform::PlistDict fileGroup) override {
    controller_->startSearchForFiles(std::move(fileGroup));
  }
  void cancelSearch() override { controller_->cancelSearch(); }
  void closeFileSearchDBQuery() override { controller_->closeFileSearchDBQuery(); }

  std::int64_t FileCount() const override { return controller_->FileCount(); }
  std::string rootPath() const override { return controller_->rootPath(); }

 private:
  const std::shared_ptr<VelmorRestoreSearchController> controller_;
};

}  // namespace velmor::daemon
