#include "daemon/managers/DedupSyncCheck.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>

#include "common/foundation/ClientLogText.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace detail_sync_check {

constexpr int kRunsBeforeGivingUp = 2;  // retries after the first run
constexpr std::size_t kTracedBytes = 2048;

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(std::string_view text) {
  const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && space(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace detail_sync_check

DedupSyncCheck::DedupSyncCheck(Input input, Hooks hooks, std::shared_ptr<platform::Clock> clock,
                               std::chrono::milliseconds retryWait)
    : input_(std::move(input)),
      hooks_(std::move(hooks)),
      clock_(clock ? std::move(clock) : platform::Clock::real()),
      retryWait_(retryWait) {}

std::vector<std::string> DedupSyncCheck::checksumArgumentsForOutPutFilePath(const Input& input) {
  std::vector<std::string> list{"--encode",
                                "--xml-output",
                                input.port,
                                "--search",
                                platform::format("--file-index64=%@", input.fileIndex),
                                "--app-index64",
                                platform::format("--device-id=%@", input.deviceId),
                                platform::format("--o=%@", input.outputPath),
                                platform::format("--e=%@", input.errorPath)};
  if (!input.proxy.empty()) list.push_back(input.proxy);
  list.push_back(platform::format("%@@%@::home/", detail_sync_check::lowerAscii(input.userName), input.server));
  list.push_back(platform::format("--password-file=%@", input.passwordFile));
  list.push_back(platform::format("--pvt-key=%@", input.keyFile));
  return list;
}

void DedupSyncCheck::runOnce(std::string& standardError, std::optional<std::string>& errorFileText) {
  VDCommandExcecuter command;
  command.setCommandString(input_.executable);
  command.setCommandArguments(checksumArgumentsForOutPutFilePath(input_));
  command.setEnvironment(input_.proxyEnvironment);
  command.setUser(input_.runAsUser);
  command.shouldShowprogress(false);
  std::optional<std::string> error;
  pid_t pid = 0;
  const std::optional<std::string> output = command.excecute(error, pid);
  standardError = error.value_or(output ? std::string() : std::string("the storage utility could not be started"));
  // The utility writes R as the profile user: never follow a link planted there, nor read another's file.
  std::optional<platform::SecureFile::Owner> owner;
  if (input_.runAsUser)
    if (const auto ids = platform::Paths::idsForUser(*input_.runAsUser))
      owner = platform::SecureFile::Owner{ids->first, ids->second};
  errorFileText =
      platform::SecureFile::readOwned(input_.errorPath, platform::SecureFile::kSmallFileBytes, owner);
}

void DedupSyncCheck::sleepForRetry() {
  std::mutex mutex;
  std::condition_variable woke;
  bool fired = false;
  clock_->callAt(clock_->now() + retryWait_, [&] {
    std::lock_guard lock(mutex);
    fired = true;
    woke.notify_all();
  });
  std::unique_lock lock(mutex);
  woke.wait(lock, [&] { return fired; });
}

DedupSyncCheck::Result DedupSyncCheck::retriesUsedUp() {
  const bool marked = hooks_.markAll();
  hooks_.trace(platform::format(
      "Resetting backup status of all files to 1 as retry count for sync check command execeeded 3 "
      "(insertedSuccesfully = %d)\n",
      marked ? 1 : 0));
  return Result::goOn;
}

DedupSyncCheck::Result DedupSyncCheck::performSyncCheckWithIndexCommand() {
  using namespace detail_sync_check;
  while (true) {
    if (!hooks_.mayContinue()) return Result::stop;
    hooks_.trace("call performSyncCheckWithIndexCommand for creating LastCreateTime.txt ");
    if (input_.deviceId.empty()) return Result::goOn;

    std::string standardError;
    std::optional<std::string> errorFile;
    runOnce(standardError, errorFile);

    if (!standardError.empty()) {
      hooks_.trace(platform::format("Task Error occurred during app index(sync check) command = %@\n",
                                    ClientLogText::quoted(standardError, kTracedBytes)));
      if (retries_++ < kRunsBeforeGivingUp) {
        sleepForRetry();
        continue;
      }
      return retriesUsedUp();
    }
    if (errorFile && errorFile->empty()) {
      hooks_.parseAnswer(input_.outputPath);
      return Result::goOn;
    }
    const std::string text = errorFile.value_or("");
    hooks_.trace(platform::format("Error occurred during app index(sync check) command = %@\n",
                                  ClientLogText::quoted(text, kTracedBytes)));
    VelmorOperationErrorDataModel classified;
    classified.errorDescriptionForSyncCheckErrors(trimmed(text));
    if (classified.FailureType() == OperationFailureType::critical) {
      hooks_.trace(platform::format(" Error while synch check:%@ ", classified.errorDescription()));
      error_ = classified;
      return Result::failed;
    }
    if (retries_++ < kRunsBeforeGivingUp) {
      if (!hooks_.mayContinue()) return Result::stop;
      sleepForRetry();
      continue;
    }
    return retriesUsedUp();
  }
}

}  // namespace velmor::daemon
