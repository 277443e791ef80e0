// Puts trashed items of a storage-service account back where they were deleted from, with one storage-
// utility run over a list of the items' paths (a file of its own per put-back in the user's run folder,
// removed at the end). Every put-back ends with exactly one delegate call on the main queue; success needs
// item lines or a clean run (exit status 0). A path holding a line break is never written: the put-back
// fails. Made with create() and kept in a shared_ptr; dropping it stops its run. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/RunListFile.h"
#include "app/remote/UtilityArguments.h"
#include "app/remote/ZTSMoveToOriginalControllerDelegate.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app {

class ZTSMoveToOriginalController : public VDCommandDelegate,
                                    public std::enable_shared_from_this<ZTSMoveToOriginalController> {
 public:
  static constexpr const char* kListPrefix = "MoveFiles";
  static constexpr const char* kUnableToRetrieve = "Unable to retrieve the information. Try later.";
  static constexpr const char* kLineBreakRefusal = "A name to put back cannot hold a line break.";

  static std::shared_ptr<ZTSMoveToOriginalController> create();
  ~ZTSMoveToOriginalController() override;

  void setDelegate(std::weak_ptr<ZTSMoveToOriginalControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::weak_ptr<ZTSMoveToOriginalControllerDelegate> delegate() const { return delegate_; }
  void setExecutorPath(std::string path) { executorPath_ = std::move(path); }
  void setProxyObjectWithSettingsFile(std::string path) { proxySettingsFile_ = std::move(path); }
  void setFilesArray(std::vector<std::string> files) { files_ = std::move(files); }
  const std::vector<std::string>& mFilesArray() const { return files_; }

  // Writes the list and starts the run.
  void moveFilesToOriginalLocation();

  std::vector<std::string> putBackArguments(const UtilityArguments& blocks, const std::string& listPath) const;
  // The outcome of a run's texts: the output, else the failure text.
  struct Outcome {
    std::optional<PutBackOutput> output;
    std::string failure;
  };
  static Outcome outcomeOf(const std::string& out, const std::string& error, bool endedBadly);

  void ztsTaskFinished(VDCommandExcecuter& runner) override;

 private:
  ZTSMoveToOriginalController() = default;
  void fail(const std::string& text);

  std::weak_ptr<ZTSMoveToOriginalControllerDelegate> delegate_;
  std::string executorPath_;
  std::optional<std::string> proxySettingsFile_;
  std::vector<std::string> files_;
  std::optional<RunListFile> listFile_;
  std::unique_ptr<UtilityArguments> blocks_;
  VDCommandExcecuter runner_;
};

}  // namespace velmor::app
