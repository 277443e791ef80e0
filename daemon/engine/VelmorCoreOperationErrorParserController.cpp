/*
 * Turns reads of a utility's error text into records for one engine run. Each read is classified
 * together with an exit status and facts asked of the delegate for that read, and the classifier
 * calls back into this class while it works. Those callbacks go on to the delegate, except
 * questions about files, which are answered from cached stats made with the user's rights.
 */
#include "daemon/engine/VelmorCoreOperationErrorParserController.h"

#include <limits.h>
#include <sys/stat.h>

#include <utility>

#include "daemon/engine/VelmorCoreOperationProcessLib.h"
#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {

// The lookup of the user reads named_, so named_ has to stay declared before user_: members are
// initialised in declaration order.
UserFileFacts::UserFileFacts(std::string userName)
    : named_(!userName.empty()),
      user_(named_ ? platform::FileIdentity::User::forName(userName) : std::nullopt) {}

bool UserFileFacts::isExistingDirectory(const std::string& path) { return lookUp(path).directory; }

std::optional<std::uint64_t> UserFileFacts::fileSize(const std::string& path) {
  const Facts facts = lookUp(path);
  if (!facts.exists) return std::nullopt;
  return facts.size;
}

UserFileFacts::Facts UserFileFacts::lookUp(const std::string& path) {
  // No path of the file system is longer; such text names nothing.
  if (path.empty() || path.size() >= PATH_MAX) return {};
  // A "not there" is cached like a hit, so a file that appears or grows after its first lookup
  // keeps its first answer for this object's life.
  if (const auto it = cache_.find(path); it != cache_.end()) return it->second;
  // Past 1000 uncached lookups a new path reads as absent, while paths already in the cache are
  // still answered.
  if (lookups_ >= kMaxLookups) return {};
  ++lookups_;

  Facts facts;
  const auto look = [&facts, &path] {
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as a folder.
    if (::stat(path.c_str(), &st) == 0)
      facts = {true, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  };
  if (!named_) {
    look();
  } else if (user_) {
    // Held only around the one call: the kernel checks the stat as the user.
    const platform::FileIdentity as(*user_);
    if (as.ok()) look();
  }
  cache_.emplace(path, facts);
  return facts;
}

VelmorCoreOperationErrorParserController::VelmorCoreOperationErrorParserController(
    VelmorCoreOperationErrorParserProtocol* delegate, std::string runAsUser, Trace trace)
    : opDelegate_(delegate),
      trace_(std::move(trace)),
      classifier_(ErrorClassificationOptions::engine()),
      facts_(std::move(runAsUser)) {}

void VelmorCoreOperationErrorParserController::parseErrorString(
    std::string_view text, const VelmorCoreOperationProcessLib& forEngine) {
  parseErrorString(text, forEngine.terminationStatus());
}

void VelmorCoreOperationErrorParserController::parseErrorString(std::string_view text, int exitStatus) {
  const std::string operationName =
      VelmorOperationDataModel::traceNameForOperationType(opDelegate_->engineOperationType()).value_or("");
  ErrorTextContext context;
  context.exitStatus = exitStatus;
  context.notifySpecialFailureState = opDelegate_->notifySpecialFailureState();
  context.accountType = opDelegate_->accountType();
  context.operationName = operationName;
  classifier_.classify(text, context, *this);
}

void VelmorCoreOperationErrorParserController::deliver(const VelmorOperationErrorDataModel& model) {
  opDelegate_->errorParserDidReceiveErrorForFileData(model);
}

void VelmorCoreOperationErrorParserController::trace(std::string_view line) {
  if (trace_) trace_(line);
}

void VelmorCoreOperationErrorParserController::operationNotPermittedSeen() {
  // The count lives in the delegate and is read and written back in two calls, which relies on the
  // parser's one-thread use.
  opDelegate_->setFilePermissionError(opDelegate_->filePermissionError() + 1);
}

bool VelmorCoreOperationErrorParserController::isExistingDirectory(const std::string& path) {
  return facts_.isExistingDirectory(path);
}

std::optional<std::uint64_t> VelmorCoreOperationErrorParserController::fileSizeOnDisk(
    const std::string& path) {
  return facts_.fileSize(path);
}

}  // namespace velmor::daemon
