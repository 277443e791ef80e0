// The older searches of the restore search controller: the server search through the command runner and
// the walk of a Wi-Fi storage device's folder layout. Kept apart from the live searches' source.
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DaemonServices.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/managers/VelmorRestoreSearchController.h"
#include "platform/Format.h"
#include "platform/Paths.h"

namespace velmor::daemon {

namespace older_paths_detail {

constexpr ApplicationFileId kUserFolder = 54;
// A port option that names no tunnel: the account's plain rsync port.
constexpr std::string_view kPlainRsyncPort = "--port=65368";

}  // namespace older_paths_detail

std::shared_ptr<VelmorRestoreSearchController> VelmorRestoreSearchController::init(
    std::shared_ptr<const VelmorUserData> user, std::shared_ptr<platform::DispatchQueue> queue,
    std::shared_ptr<platform::Clock> clock) {
  auto controller = initForUser(std::move(user), std::move(queue), std::move(clock));
  std::lock_guard lock(controller->configMutex_);
  controller->hasCommandRunner_ = true;
  return controller;
}

void VelmorRestoreSearchController::setIsGlobalSearch(bool global) {
  std::lock_guard lock(configMutex_);
  isGlobalSearch_ = global;
}

void VelmorRestoreSearchController::startSearch() {
  running_.store(true);
  cancelled_.store(false);
  failed_.store(false);
  post(&VelmorRestoreSearchController::beginOlderSearch, snapshot());
}

void VelmorRestoreSearchController::cancelOlderSearches() {
  std::shared_ptr<OlderRestoreSearch> older;
  {
    std::lock_guard lock(configMutex_);
    older = older_;
  }
  if (older) older->cancel();
}

void VelmorRestoreSearchController::beginOlderSearch(Setup setup) {
  using namespace older_paths_detail;
  bool hasRunner = false;
  {
    std::lock_guard lock(configMutex_);
    hasRunner = hasCommandRunner_;
  }
  // Nothing would run, and the search would never end.
  if (!hasRunner) return failSearch(kNoCommandRunnerError);
  if (cancels_.load() != setup.cancelsBefore) return cancelledSearch();
  const std::string profile = setup.files ? setup.files->profile() : std::string();
  const auto ids = profile.empty() ? std::nullopt : platform::Paths::idsForUser(profile);
  if (!ids) return failSearch(kNoProfileUserError);
  const platform::SecureFile::Owner owner{ids->first, ids->second};

  // Both folders lie in the profile's home: made without following a link the user could have put there.
  platform::SecureFile::Status status;
  const std::string wanted = platform::Paths::standardize(
      platform::format(DKLocalizedString("SearchRefFilePath"), setup.files->homeDirectory()));
  const auto folder = OperationWorkFolder::createFolderChain(wanted, owner, status);
  if (!folder)
    return failSearch(platform::format("The search cannot run: %@ cannot be used (%@).", wanted, status.message()));
  {
    std::lock_guard lock(configMutex_);
    searchFolderPath_ = *folder;
  }

  OlderRestoreSearch::Input input;
  input.executable = setup.executable;
  input.isZTS = setup.isZTS;
  input.isDedup = DaemonServices::shared()->isDedupServerForUserName(user_->userName());
  input.isFolderVersionRestore = setup.isFolderVersionRestore;
  input.folderVersion = setup.folderVersion;
  tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) {
    input.detailedType = d.operationDetailedType();
    input.snapshotEndDate = d.snapShotEndDate();
  });
  input.port = user_->port();
  input.deviceId = user_->deviceID();
  input.userName = user_->userName();
  input.server = user_->zTSServerIP();
  input.root = setup.root;
  input.searchKey = setup.key;
  input.searchFolder = *folder;
  input.parentFolder = parentFolder();
  input.runAsUser = profile;
  const ProxyController proxy = setup.proxy ? *setup.proxy : ProxyController::initWithProxySettingFilePath(std::nullopt);
  input.proxy = proxy.proxyArgument();
  input.proxyEnvironment = proxy.proxyEnvironmentFor(profile);
  if (!setup.isZTS) {
    // Only through the restore's tunnel, whose local port the account's port option names.
    if (!user_->isSSL() || input.port.empty() || input.port == kPlainRsyncPort) return failSearch(kNoTunnelError);
    input.proxyEnvironment["SHELL"] = "/bin/sh";
    input.rsyncPassword = user_->password();
  } else {
    const std::string secretsFolder =
        platform::Paths::join(setup.files->pathForApplicationFile(kUserFolder), "Operation/OlderRestoreSearch");
    const auto secrets = OperationWorkFolder::createFolderChain(secretsFolder, owner, status);
    std::string error;
    if (secrets) olderSecrets_ = std::make_unique<UtilitySecretFiles>(*secrets, owner);
    const auto passwordFile = secrets ? olderSecrets_->write("password", user_->encodedPwd(), error) : std::nullopt;
    const auto keyFile = passwordFile ? olderSecrets_->write("key", user_->encodedPrivKey(), error) : std::nullopt;
    if (!keyFile) {
      olderSecrets_.reset();
      return failSearch(platform::format("The search cannot run: %@", secrets ? error : status.message()));
    }
    input.passwordFile = *passwordFile;
    input.keyFile = *keyFile;
  }

  std::shared_ptr<OlderRestoreSearch> older;
  {
    std::lock_guard lock(configMutex_);
    if (!older_) older_ = std::make_shared<OlderRestoreSearch>(queue_, clock_);
    older = older_;
  }
  const std::weak_ptr<VelmorRestoreSearchController> weak = weak_from_this();
  OlderRestoreSearch::Sink sink;
  sink.started = [weak] {
    if (const auto self = weak.lock())
      self->tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidStart(*self); });
  };
  sink.found = [weak](RestoreSearchOutput::Found found) {
    if (const auto self = weak.lock()) self->deliverFound(std::move(found.entries), std::move(found.refused));
  };
  const auto ended = [weak] {
    if (const auto self = weak.lock()) self->olderSecrets_.reset();
  };
  sink.finished = [weak, ended] {
    ended();
    if (const auto self = weak.lock()) {
      self->running_.store(false);
      self->tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidFinishSuccessfully(*self); });
    }
  };
  sink.failed = [weak, ended](const std::string& error) {
    ended();
    if (const auto self = weak.lock()) self->failSearch(error);
  };
  sink.cancelled = [weak, ended] {
    ended();
    if (const auto self = weak.lock()) self->cancelledSearch();
  };
  {
    // A cancel either reaches the run or keeps it from starting.
    std::lock_guard lock(launchMutex_);
    if (cancels_.load() != setup.cancelsBefore) {
      olderSecrets_.reset();
      return cancelledSearch();
    }
    if (!older->startSearch(std::move(input), std::move(sink))) {
      olderSecrets_.reset();
      return failSearch(kUtilityNotStartedError);
    }
  }
}

void VelmorRestoreSearchController::performSearchUsingTempFolderStructure() {
  WifiLayoutSearch::Input input;
  std::shared_ptr<const VDSupportFileManager> files;
  {
    std::lock_guard lock(configMutex_);
    files = supportFiles_;
    input.searchKey = searchKey_;
    input.globalSearch = isGlobalSearch_;
    if (!wifi_) wifi_ = std::make_shared<WifiLayoutSearch>(queue_);
  }
  input.destinationDrive = files ? files->destinationDrive() : std::string();
  input.applicationName = DKLocalizedString("ApplicationName");
  input.userName = user_->userName();
  input.tempStructureFormat = DKLocalizedString("TempStructureFolder");
  if (files) input.actAs = platform::FileIdentity::User::forName(files->profile());
  running_.store(true);
  cancelled_.store(false);
  const std::weak_ptr<VelmorRestoreSearchController> weak = weak_from_this();
  // The reports come on the queue after the walk found them: once cancelled, the search only tells of that,
  // once.
  const auto ended = std::make_shared<bool>(false);
  WifiLayoutSearch::Sink sink;
  sink.isRunning = [weak] {
    const auto self = weak.lock();
    return self && self->running_.load() && !self->cancelled_.load();
  };
  sink.found = [weak, ended](std::vector<RestoreSearchEntry> entries) {
    const auto self = weak.lock();
    if (!self || *ended) return;
    if (self->cancelled_.load()) {
      *ended = true;
      return self->cancelledSearch();
    }
    self->deliverFound(std::move(entries), {});
  };
  sink.finished = [weak, ended] {
    const auto self = weak.lock();
    if (!self || *ended) return;
    *ended = true;
    if (self->cancelled_.load()) return self->cancelledSearch();
    self->running_.store(false);
    self->tellDelegate([&](VelmorSearchControllerDelegateProtocol& d) { d.searchDidFinishSuccessfully(*self); });
  };
  sink.cancelled = [weak, ended] {
    const auto self = weak.lock();
    if (!self || *ended) return;
    *ended = true;
    self->cancelledSearch();
  };
  std::shared_ptr<WifiLayoutSearch> wifi;
  {
    std::lock_guard lock(configMutex_);
    wifi = wifi_;
  }
  wifi->performSearchUsingTempFolderStructure(std::move(input), std::move(sink));
}

}  // namespace velmor::daemon
