#include "daemon/legacy/ZTSSearchController.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/legacy/LegacySearchOutputReader.h"
#include "platform/Format.h"

namespace velmor::daemon {

ZTSSearchController::ZTSSearchController(std::shared_ptr<platform::DispatchQueue> queue,
                                         std::shared_ptr<platform::Clock> clock)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("velmor.legacy.search")),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

ZTSSearchController::~ZTSSearchController() {
  std::unique_ptr<VDCommandExcecuter> runner;
  {
    std::lock_guard lock(mutex_);
    runner = std::move(runner_);
  }
  if (runner) runner->stopProcess();
  cleanUp();
}

void ZTSSearchController::setProxyObjectWithSettingsFile(const std::string& path) {
  proxy_ = ProxyController::initWithProxySettingFilePath(path);
}

std::vector<RestoreSearchEntry> ZTSSearchController::fileList() const {
  std::lock_guard lock(mutex_);
  return fileList_;
}

std::string ZTSSearchController::searchFolderPath() const {
  std::lock_guard lock(mutex_);
  return searchFolder_;
}

std::vector<std::string> ZTSSearchController::argumentsWith(const std::string& passwordFile,
                                                            const std::string& keyFile) const {
  std::vector<std::string> arguments = {"--timeout=900", "--xml-output", "--encode", "--search"};
  if (searchInTrash_) arguments.emplace_back("--trash");
  arguments.push_back(proxy_ ? proxy_->proxyArgument() : std::string());
  arguments.push_back(user_.Port());
  arguments.push_back(platform::format("--password-file=%@", passwordFile));
  arguments.push_back(platform::format("--pvt-key=%@", keyFile));
  arguments.push_back(platform::format("%@@%@::dunmeer/%@%@", LegacySearchOutputReader::lowered(user_.UserName()), user_.ZTSServerIP(),
                                       rootPath_, searchKey_));
  return arguments;
}

template <typename Call>
void ZTSSearchController::tellDelegate(Call call) {
  if (const auto delegate = delegate_.lock()) call(*delegate);
}

bool ZTSSearchController::startSearch() {
  if (running_.load()) return false;
  const auto refuse = [this](const std::string& why) {
    tellDelegate([&](ZTSSearchControllerDelegate& d) { d.searchDidFailWithError(why, *this); });
    return false;
  };
  if (!proxy_) return refuse("The search cannot run: it has no proxy settings.");
  if (!isValidAccountName(user_.UserName()) || profile_.name.empty() || profile_.home.empty())
    return refuse("The search cannot run: it has no account or profile.");
  const auto root = ConfiguredPath::forKey("RootUserFolder", {user_.UserName()});
  const auto userFolder = ConfiguredPath::forKey("UserFolder", {profile_.home, user_.UserName()});
  if (!root || !userFolder) return refuse("The search cannot run: its folders are not configured.");

  // The output of this search alone: a fresh folder only root can enter.
  std::error_code ignored;
  std::filesystem::create_directories(*root, ignored);
  std::string folder = *root + "/LegacySearch-XXXXXX";
  if (!::mkdtemp(folder.data())) return refuse("The search cannot run: no folder for its results.");

  // The secrets lie in the user's own folder, made without following a link the user put there.
  const platform::SecureFile::Owner owner{profile_.uid, profile_.gid};
  platform::SecureFile::Status status;
  const auto secretsFolder = OperationWorkFolder::createFolderChain(*userFolder + "/Operation/LegacySearch", owner, status);
  auto secrets = secretsFolder ? std::make_unique<UtilitySecretFiles>(*secretsFolder, owner) : nullptr;
  std::string error;
  const auto passwordFile = secrets ? secrets->write("password", user_.EncodedPwd(), error) : std::nullopt;
  const auto keyFile = passwordFile ? secrets->write("key", user_.EncodedPvtKey(), error) : std::nullopt;
  if (!keyFile) {
    std::filesystem::remove_all(folder, ignored);
    return refuse("The search cannot run: " + (secretsFolder ? error : status.message()));
  }

  auto runner = std::make_unique<VDCommandExcecuter>();
  runner->setCommandString(executorPath_);
  runner->setCommandArguments(argumentsWith(*passwordFile, *keyFile));
  runner->setPassword(user_.EncodedPwd());
  runner->setUser(profile_.name);
  runner->setEnvironment(proxy_->proxyEnvironmentFor(profile_.name));
  runner->setListingPath(folder);
  runner->setClock(clock_);
  runner->setCallbackQueue(queue_);
  runner->setDelegate(weak_from_this());
  {
    std::lock_guard lock(mutex_);
    fileList_.clear();
    searchFolder_ = folder;
    secrets_ = std::move(secrets);
    runner_ = std::move(runner);
  }
  running_.store(true);
  cancelled_.store(false);
  // A run that cannot start still ends through ztsTaskFinished, with its reason as the error text.
  VDCommandExcecuter* started = nullptr;
  {
    std::lock_guard lock(mutex_);
    started = runner_.get();
  }
  started->performAsynchronousExecutionFor(VDCommandExcecuter::kSearchKind, folder);
  tellDelegate([&](ZTSSearchControllerDelegate& d) { d.searchDidStart(*this); });
  return true;
}

void ZTSSearchController::cancelSearch() {
  cancelled_.store(true);
  running_.store(false);
  // Stopped outside the lock: the runner waits for a callback under way, which may take the lock.
  VDCommandExcecuter* runner = nullptr;
  {
    std::lock_guard lock(mutex_);
    runner = runner_.get();
  }
  if (runner && runner->isRunning()) runner->stopProcess();
  cleanUp();
}

void ZTSSearchController::deliver(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  const auto files = LegacySearchOutputReader::fileDictionaries(lines);
  {
    std::lock_guard lock(mutex_);
    fileList_.insert(fileList_.end(), files.begin(), files.end());
  }
  tellDelegate([&](ZTSSearchControllerDelegate& d) { d.searchDidReceiveData(files, *this); });
}

void ZTSSearchController::readOutPut(VDCommandExcecuter&) {
  const std::string folder = searchFolderPath();
  if (folder.empty()) return;
  LegacySearchOutputReader::readChunks(folder, [this] { return cancelled_.load(); },
                                       [this](const std::vector<std::string>& lines) { deliver(lines); });
}

void ZTSSearchController::fail(const std::string& error) {
  tellDelegate([&](ZTSSearchControllerDelegate& d) { d.searchDidFailWithError(error, *this); });
}

void ZTSSearchController::ztsTaskFinished(VDCommandExcecuter& executer) {
  if (cancelled_.load()) return;
  readOutPut(executer);
  const std::string errorText = executer.errorStr();
  deliver(LegacySearchOutputReader::linesOf(platform::format("%@\n%@", executer.outStr(), errorText)));
  running_.store(false);
  const platform::ProcessResult result = executer.lastResult();
  cleanUp();
  if (errorText.find(kUtilityErrorMark) != std::string::npos) return fail(errorText);
  // A utility that failed or was killed did not finish its search, whatever it printed.
  if (result.startError || result.terminationSignal != 0 || result.exitStatus != 0) {
    EngineTrace::interactive("The older search's utility did not end cleanly", true);
    if (!errorText.empty()) return fail(errorText);
    if (result.terminationSignal != 0)
      return fail(platform::format("The storage utility was stopped by signal %ld.",
                                   static_cast<long>(result.terminationSignal)));
    return fail(platform::format("The storage utility ended with status %ld.", static_cast<long>(result.exitStatus)));
  }
  {
    std::lock_guard lock(mutex_);
    fileList_.clear();
  }
  tellDelegate([&](ZTSSearchControllerDelegate& d) { d.searchDidFinishSuccessfully(*this); });
}

void ZTSSearchController::cleanUp() {
  std::string folder;
  std::unique_ptr<UtilitySecretFiles> secrets;
  {
    std::lock_guard lock(mutex_);
    folder = std::move(searchFolder_);
    searchFolder_.clear();
    secrets = std::move(secrets_);
  }
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace velmor::daemon
