#include "daemon/engine/VelmorCoreOperationErrorParserController.h"

#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <utility>

#include "daemon/engine/VelmorCoreOperationProcessLib.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/AsUser.h"

namespace velmor::daemon {

UserFileFacts::UserFileFacts(std::string userName) : userName_(std::move(userName)) {}

bool UserFileFacts::isExistingDirectory(const std::string& path) { return lookUp(path).directory; }

std::optional<std::uint64_t> UserFileFacts::fileSize(const std::string& path) {
  const Facts facts = lookUp(path);
  if (!facts.exists) return std::nullopt;
  return facts.size;
}

UserFileFacts::Facts UserFileFacts::lookUp(const std::string& path) {
  // No path of the file system is longer; such text names nothing.
  if (path.empty() || path.size() >= PATH_MAX) return {};
  if (const auto it = cache_.find(path); it != cache_.end()) return it->second;
  if (lookups_ >= kMaxLookups) return {};
  ++lookups_;

  Facts facts;
  if (userName_.empty()) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
      facts = {true, S_ISDIR(st.st_mode), static_cast<std::uint64_t>(st.st_size)};
  } else {
    // The child that holds the user's rights hands its answer back through a page both share.
    void* page = ::mmap(nullptr, sizeof(Facts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page != MAP_FAILED) {
      Facts* shared = new (page) Facts{};
      const platform::AsUser::Result result = platform::AsUser::run(userName_, [shared, &path] {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return errno;
        shared->exists = true;
        shared->directory = S_ISDIR(st.st_mode);
        shared->size = static_cast<std::uint64_t>(st.st_size);
        return 0;
      });
      if (result.succeeded()) facts = *shared;
      ::munmap(page, sizeof(Facts));
    }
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
