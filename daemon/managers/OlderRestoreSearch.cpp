#include "daemon/managers/OlderRestoreSearch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace older_search_detail {

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Chunk files are named "<time>-<n>": in writing order by their time, then by n as a number.
bool writtenBefore(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    const std::size_t dash = name.rfind('-');
    std::uint64_t n = 0;
    for (std::size_t i = dash == std::string::npos ? name.size() : dash + 1; i < name.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i]))) return std::make_pair(name, std::uint64_t{0});
      n = n * 10 + static_cast<std::uint64_t>(name[i] - '0');
    }
    return std::make_pair(dash == std::string::npos ? name : name.substr(0, dash), n);
  };
  return split(a) < split(b);
}

}  // namespace older_search_detail

OlderRestoreSearch::OlderRestoreSearch(std::shared_ptr<platform::DispatchQueue> queue,
                                       std::shared_ptr<platform::Clock> clock)
    : queue_(std::move(queue)), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

OlderRestoreSearch::~OlderRestoreSearch() {
  std::lock_guard lock(runnerMutex_);
  if (runner_) runner_->stopProcess();
}

std::vector<std::string> OlderRestoreSearch::argumentsFor(const Input& input) {
  if (!input.isZTS) {
    // Never straight to the server's clear rsync port: through the restore's tunnel on this computer.
    // "--": the operand begins with the account's name, which may begin with "-".
    return {"-n",          "-r", "-v", "-t", "--timeout=90", input.port, "--progress", "--block-size=30720",
            "--",
            SSLTunnelConfiguration::moduleThroughTunnel(input.userName) + input.root + input.searchKey};
  }
  const std::string P = platform::format("--password-file=%@", input.passwordFile);
  const std::string K = platform::format("--pvt-key=%@", input.keyFile);
  const std::string& T = input.port;
  const std::string& X = input.proxy;
  const std::string V = platform::format("--prv-versions=%ld", input.folderVersion);
  const std::string E = platform::format("--snapshot-edate=%@", input.snapshotEndDate);
  const std::string D = platform::format("--device-id=%@", input.deviceId);
  const std::string U = platform::format("%@@%@::home/%@%@", older_search_detail::lowerAscii(input.userName),
                                         input.server, input.root, input.searchKey);
  const std::string timeout = "--timeout=900";
  if (input.isFolderVersionRestore && input.isDedup)
    return {timeout, "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, D, U};
  if (input.isFolderVersionRestore)
    return {timeout, "--case", "--xml-output", "--encode", "--search", "--file", V, X, T, P, K, U};
  if (input.isDedup && input.detailedType == kTrashRestore)
    return {timeout, "--case", "--xml-output", "--encode", "--search", "--trash", X, T, P, K, D, U};
  if (input.isDedup && input.detailedType == kSnapshotRestore)
    return {timeout, "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0", E, X, "--case",
            T, P, K, D, U};
  if (input.isDedup) return {timeout, "--case", "--xml-output", "--encode", "--search", X, T, P, K, D, "--file", U};
  return {timeout, "--case", "--xml-output", "--encode", "--search", X, T, P, K, "--file", U};
}

std::optional<std::string> OlderRestoreSearch::readTextFromFile(const std::string& path) {
  // The runner's chunks hold some 50 KB; anything far larger in the user's folder is not one of them.
  std::optional<std::string> text =
      platform::SecureFile::readFolderOwners(path, static_cast<std::size_t>(kLargestChunk));
  platform::SecureFile::remove(path);
  return text;
}

std::vector<std::string> OlderRestoreSearch::readDataFromFile(const std::string& path) {
  std::vector<std::string> lines;
  const std::optional<std::string> text = readTextFromFile(path);
  if (!text) return lines;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return lines;
}

RestoreSearchOutput::Found OlderRestoreSearch::parse(std::string_view block) const {
  if (input_.isZTS) return RestoreSearchOutput::parseSearchOutput(block, input_.detailedType == kSnapshotRestore);
  return RestoreSearchOutput::parseRsyncSearchOutput(block, input_.parentFolder, input_.searchKey);
}

bool OlderRestoreSearch::startSearch(Input input, Sink sink) {
  std::lock_guard lock(runnerMutex_);
  if (runner_ && runner_->isRunning()) return false;
  running_.store(true);
  cancelled_.store(false);
  input_ = std::move(input);
  sink_ = std::move(sink);
  runner_ = std::make_unique<velmor::VDCommandExcecuter>();
  runner_->setCommandString(input_.executable);
  runner_->setCommandArguments(argumentsFor(input_));
  runner_->setUser(input_.runAsUser);
  runner_->setEnvironment(input_.proxyEnvironment);
  // Only the rsync child gets a password this way; the utility reads its own from the file.
  if (!input_.isZTS) runner_->setPassword(input_.rsyncPassword);
  runner_->setListingPath(input_.searchFolder);
  runner_->setClock(clock_);
  runner_->setCallbackQueue(queue_);
  runner_->setDelegate(weak_from_this());
  // A run that cannot start still ends through ztsTaskFinished, with its reason as the error text.
  runner_->performAsynchronousExecutionFor(velmor::VDCommandExcecuter::kSearchKind, input_.searchFolder);
  DKBackupProgressLogger::progressLogger().logInteractiveTrace("Start search", true);
  if (sink_.started) sink_.started();
  return true;
}

void OlderRestoreSearch::cancel() {
  cancelled_.store(true);
  std::lock_guard lock(runnerMutex_);
  // The run ends as usual, and its end tells of the cancel.
  if (runner_ && runner_->isRunning()) runner_->stopProcessForRestore();
}

std::vector<std::string> OlderRestoreSearch::chunkFilesInWrittenOrder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // A name with a leading dot is a chunk still being written (its temporary file): taking it would
    // make the runner write the same lines again.
    const std::string name = entry.path().filename().string();
    if (!name.starts_with('.') && entry.is_regular_file(error) && !entry.is_symlink(error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), older_search_detail::writtenBefore);
  return names;
}

void OlderRestoreSearch::readOutPut(velmor::VDCommandExcecuter& /*runner*/) {
  for (const auto& name : chunkFilesInWrittenOrder(input_.searchFolder)) {
    if (cancelled_.load()) return;
    std::string block;
    for (const auto& line : readDataFromFile(input_.searchFolder + "/" + name)) block += line + "\n";
    if (sink_.found) sink_.found(parse(block));
  }
}

void OlderRestoreSearch::ztsTaskFinished(velmor::VDCommandExcecuter& runner) {
  if (cancelled_.load()) {
    running_.store(false);
    if (sink_.cancelled) sink_.cancelled();
    return;
  }
  const std::string errorText = runner.errorStr();
  // A utility killed by another hand (its output held past the runner's bound, say) did not finish its
  // search: none of what it printed is handed on as the folder's whole content.
  if (const int signal = runner.lastResult().terminationSignal; signal != 0) {
    running_.store(false);
    if (sink_.failed)
      sink_.failed(!errorText.empty() ? errorText
                                      : platform::format("The storage utility was stopped by signal %ld.",
                                                         static_cast<long>(signal)));
    return;
  }
  const std::string joined = platform::format("%@\n%@", runner.outStr(), errorText);
  if (input_.isZTS && sink_.found) sink_.found(parse(joined));
  if (RestoreSearchOutput::containsFailureMarker(older_search_detail::lowerAscii(joined))) {
    running_.store(false);
    if (sink_.failed) sink_.failed(errorText);
    return;
  }
  if (!input_.isZTS) {
    if (older_search_detail::lowerAscii(errorText).find("error:") != std::string::npos) {
      running_.store(false);
      if (sink_.failed) sink_.failed(errorText);
      return;
    }
    if (sink_.found) sink_.found(parse(joined));
  }
  running_.store(false);
  if (sink_.finished) sink_.finished();
}

}  // namespace velmor::daemon
