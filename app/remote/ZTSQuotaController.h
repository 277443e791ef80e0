// The used quota, total quota and number of files of a storage-service account, by a fresh count on the
// server ("--get-quota") or from the figure the server keeps ("--quota-fromfile", command type
// "FromFile"), with one storage-utility run. The answer reaches the delegate on the main queue, where the
// run must be started (the runner delivers there). Made with create() and kept in a shared_ptr; dropping it
// stops its run. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSQuotaControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSQuotaController : public VDCommandDelegate, public std::enable_shared_from_this<ZTSQuotaController> {
 public:
  static std::shared_ptr<ZTSQuotaController> create();
  // A request of the command kind for the delegate, prepared for the signed-in account and started on the
  // main queue, where the runner delivers, whichever thread asks. The caller keeps it until the answer.
  static std::shared_ptr<ZTSQuotaController> calQuota(const std::string& commandType,
                                                      std::weak_ptr<ZTSQuotaControllerDelegate> delegate);
  ~ZTSQuotaController() override;

  void setDelegate(std::weak_ptr<ZTSQuotaControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setCommandType(std::string type) { mCommandType_ = std::move(type); }
  const std::string& mCommandType() const { return mCommandType_; }

  // Starts the run of the command type; true once it runs (a failure to start is told to the delegate).
  bool runCalQuota();
  bool calculateQuotaFromFile();
  bool calculateQuotaWithError();

  std::vector<std::string> quotaArguments(const UtilityArguments& blocks) const;
  // The outcome of a run's texts: the output, or the failure text (nullopt inside: no text).
  struct Outcome {
    std::optional<QuotaOutput> output;
    std::optional<std::string> failure;
  };
  static Outcome outcomeOf(const std::string& out, const std::string& error, bool fromFile);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;

 private:
  ZTSQuotaController() = default;
  bool start();

  std::weak_ptr<ZTSQuotaControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mCommandType_;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
