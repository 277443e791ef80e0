// Asks the storage utility for a storage-service account's used quota, total quota and file count: a fresh
// count on the server ("--get-quota") or the figure the server keeps ("--quota-fromfile", the command type
// "FromFile"), and hands the three texts to the delegate on the main queue. One run per controller; made with
// create() and kept in a shared_ptr; dropping it kills the run and nothing more is told. Main thread only.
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
  static constexpr const char* kFromFile = "FromFile";

  static std::shared_ptr<ZTSQuotaController> create();
  ~ZTSQuotaController() override;

  void setDelegate(std::weak_ptr<ZTSQuotaControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setCommandType(std::string type) { mCommandType_ = std::move(type); }
  const std::string& mCommandType() const { return mCommandType_; }
  bool isRunning() const { return isRunning_; }

  // Reads the proxy settings again and starts the run.
  void runCalQuota();

  std::vector<std::string> quotaArguments(const UtilityArguments& blocks) const;
  // The figures of the output's lines (an attribute line broken over two lines read as one); for the
  // "FromFile" kind the used value is cut at its first blank.
  static QuotaOutput quotaFromOutput(const std::string& output, bool fromFile);
  // The failure text for a finished run, or nullopt when the run succeeded; the inner optional is the text
  // handed to the delegate (none for an unexplained failure).
  static std::optional<std::optional<std::string>> failureOf(const std::string& output, const std::string& error);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;

 private:
  ZTSQuotaController() = default;
  void fail(const std::optional<std::string>& error);

  std::weak_ptr<ZTSQuotaControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::string mCommandType_;
  bool isRunning_ = false;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
