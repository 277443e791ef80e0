#include "daemon/managers/VelmorRsyncBackupManager.h"

#include "platform/Format.h"

namespace velmor::daemon {

namespace K = EngineArgumentKey;
using Model = VelmorOperationDataModel;

VelmorRsyncBackupManager::~VelmorRsyncBackupManager() { tunnel_.stop(); }

bool VelmorRsyncBackupManager::prepareTransport() {
  setArgumentsWhenSSlIsDisabled();
  return checkForSSL();
}

void VelmorRsyncBackupManager::setArgumentsWhenSSlIsDisabled() {
  // The plain form of the target is never built, so this table differs from the run's own in the port.
  VelmorUserData account = userObject();
  const VelmorUserData kept = account;
  account.setIsSSL(true);
  setUserObject(account);
  if (setBackupArguments()) {
    EngineArgumentTable table = EngineArgumentTable::fromJson(opEngineArguments());
    table.set(K::MPortArgument, std::string(kDisabledSSLPortArgument));
    std::lock_guard lock(mutex_);
    disableSSLArguments_ = std::move(table);
  }
  setUserObject(kept);
}

bool VelmorRsyncBackupManager::checkForSSL() {
  const bool ssl = VelmorSSLTunnel::shouldEnableSSL();
  VelmorUserData account = userObject();
  account.setIsSSL(ssl);
  cleanExecutables();
  if (!ssl) {
    account.setPort(std::string(kDisabledSSLPortArgument));
    setUserObject(account);
    writeTraceWithString("The secure tunnel is switched off (SKeyL); rsync runs only through it", true);
    failOperation(kTunnelRequiredError);
    return false;
  }
  setUserObject(account);
  return launchStunnel();
}

bool VelmorRsyncBackupManager::launchStunnel() {
  std::string error;
  const VelmorUserData& account = userObject();
  const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath());
  const auto configuration = VelmorSSLTunnel::configurationFor(
      VelmorSSLTunnel::Role::Backup, account.userName(), account.zTSServerIP(), proxy, error);
  if (!configuration || !tunnel_.launchStunnel(*configuration, error)) {
    writeTraceWithString("The secure tunnel did not start: " + error, true);
    failOperation(VelmorSSLTunnel::kTunnelFailedError);
    return false;
  }
  VelmorUserData updated = account;
  const std::string port = std::to_string(tunnel_.acceptPort());
  updated.setPort("--port=" + port);
  setUserObject(updated);
  writeTraceWithString("Secure tunnel started on local port " + port, true);
  return true;
}

void VelmorRsyncBackupManager::cleanExecutables() { tunnel_.stop(); }

void VelmorRsyncBackupManager::disableSSLAndKillSSLExe() {
  writeTraceWithString("The secure tunnel was given up; the operation ends without a plain connection", true);
  cleanExecutables();
}

void VelmorRsyncBackupManager::cancelOperation() {
  const auto& model = operationData();
  if (!model || !(model->exchangeOperationCurrentState(Model::kStateRunning, Model::kStateCancelled) ||
                  model->exchangeOperationCurrentState(Model::kStatePaused, Model::kStateCancelled)))
    return;
  stopOperation();
  updateDBThumbnailCompletionWithStatus(false);
}

void VelmorRsyncBackupManager::transportEnded() { cleanExecutables(); }

EngineArgumentTable VelmorRsyncBackupManager::disableSSLArguments() const {
  std::lock_guard lock(mutex_);
  return disableSSLArguments_;
}

}  // namespace velmor::daemon
