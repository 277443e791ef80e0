// The engine run's classifier of the storage utility's error text: the shared rule set with the engine's
// options, fed one read of the error file at a time with the utility's exit status and the engine's facts,
// its records handed to the engine run. Questions about files named in the text (is it a folder, how big is
// it) are answered as the run's user sees them, never with root's view. Owned by one engine run and used on
// its thread; the stop flag may be set from any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/apphelpers/ErrorTextClassifier.h"
#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "platform/FileIdentity.h"

namespace velmor::daemon {

class VelmorCoreOperationProcessLib;

// What the classifier reads of and hands to its engine run.
class VelmorCoreOperationErrorParserProtocol {
 public:
  virtual ~VelmorCoreOperationErrorParserProtocol() = default;
  virtual void errorParserDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& model) = 0;
  // 0 online backup, 1 local backup, 2 online restore, 3 local restore.
  virtual std::int32_t engineOperationType() const = 0;
  // 0 storage-service account without dedup, 2 dedup account, 3 rsync account.
  virtual std::int32_t accountType() const = 0;
  // Missing files and paths count as failures rather than skips.
  virtual bool notifySpecialFailureState() const = 0;
  // Blocks seen that mention "operation not permitted".
  virtual std::int64_t filePermissionError() const = 0;
  virtual void setFilePermissionError(std::int64_t count) = 0;
};

// Answers what a local user may learn of a path: a stat made while the calling thread holds that user's
// file-system identity, so a root process tells nothing the user could not see (an unknown user, or one the
// thread cannot take on, sees nothing). Without a user name the process's own view is used. Lookups are
// cached and their number is bounded, so text naming endless paths costs no more than that. One owner,
// one thread at a time.
class UserFileFacts {
 public:
  static constexpr std::size_t kMaxLookups = 1000;

  explicit UserFileFacts(std::string userName);

  bool isExistingDirectory(const std::string& path);
  // Present size of what is at the path; nullopt when the user sees nothing there.
  std::optional<std::uint64_t> fileSize(const std::string& path);

 private:
  struct Facts {
    bool exists = false;
    bool directory = false;
    std::uint64_t size = 0;
  };
  Facts lookUp(const std::string& path);

  // Whose view: nullopt with named_ set for an unknown user.
  const bool named_;
  const std::optional<platform::FileIdentity::User> user_;
  std::map<std::string, Facts> cache_;
  std::size_t lookups_ = 0;
};

class VelmorCoreOperationErrorParserController final : private ErrorClassificationSink {
 public:
  using Trace = std::function<void(std::string_view line)>;

  // The delegate is not owned and outlives the parser; runAsUser is the user the utility runs as.
  VelmorCoreOperationErrorParserController(VelmorCoreOperationErrorParserProtocol* delegate,
                                           std::string runAsUser, Trace trace = {});

  // One read of the error file, classified with the runner's exit status (0 while the utility runs).
  void parseErrorString(std::string_view text, const VelmorCoreOperationProcessLib& forEngine);
  void parseErrorString(std::string_view text, int exitStatus);

  // A fresh block record (before each retry).
  void resetParserController() { classifier_.resetParserController(); }
  void setShouldStopParsing(bool stop) { classifier_.setShouldStopParsing(stop); }

 private:
  void deliver(const VelmorOperationErrorDataModel& model) override;
  void trace(std::string_view line) override;
  void operationNotPermittedSeen() override;
  bool isExistingDirectory(const std::string& path) override;
  std::optional<std::uint64_t> fileSizeOnDisk(const std::string& path) override;

  VelmorCoreOperationErrorParserProtocol* const opDelegate_;
  const Trace trace_;
  ErrorTextClassifier classifier_;
  UserFileFacts facts_;
};

}  // namespace velmor::daemon
