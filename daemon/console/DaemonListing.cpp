#include "daemon/console/DaemonListing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/VDCommandExcecuter.h"
#include "common/http/CurlTransfer.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/console/AccountFacts.h"
#include "daemon/console/ClockWait.h"
#include "daemon/console/RecordDatabaseDetails.h"
#include "daemon/console/RecordDatabasePaths.h"
#include "daemon/engine/ConfiguredPath.h"
#include "common/http/ProxyController.h"
#include "common/logging/UtilitySecretFiles.h"
#include "daemon/console/DaemonAutosync.h"
#include "daemon/managers/RestoreSearchArguments.h"
#include "daemon/managers/VelmorSSLTunnel.h"
#include "platform/Paths.h"
#include "platform/SecureFile.h"
#include "platform/LockedPlist.h"

namespace velmor::daemon {

namespace daemon_listing_detail {

std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The restore role's tunnel, made for one download.
class RestoreRoleTunnel : public ListingTunnel {
 public:
  explicit RestoreRoleTunnel(std::string userName) : userName_(std::move(userName)) {}
  std::optional<std::uint16_t> open(const std::string& server, std::string& error) override {
    const auto proxy = velmor::ProxySettings::load(velmor::HttpContext::current().proxySettingsPath);
    const auto configuration =
        VelmorSSLTunnel::configurationFor(VelmorSSLTunnel::Role::Restore, userName_, server, proxy, error);
    if (!configuration || !tunnel_.launchStunnel(*configuration, error)) return std::nullopt;
    return tunnel_.acceptPort();
  }
  void close() override { tunnel_.stop(); }

 private:
  std::string userName_;
  VelmorSSLTunnel tunnel_;
};

// One attempt of a request, as the daemon's scripts send it (the proxy of the settings with its
// credentials, the client identity), that ends as soon as stop is set.
std::optional<std::string> sendUntilStopped(const velmor::HttpRequest& request, const std::atomic<bool>& stop) {
  const velmor::HttpContext context = velmor::HttpContext::current();
  const auto proxy = velmor::ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (proxy.hasCredentials()) credentials.emplace(proxy.userName, proxy.password);
  velmor::TransferOptions options = velmor::TransferOptions::forRequest(request, context, proxy, credentials);
  if (context.clientIdentity) options.identity = context.clientIdentity();
  options.shouldCancel = [&stop] { return stop.load(); };
  const velmor::HttpResult result = velmor::CurlTransfer::perform(request, options).result;
  if (result.error) return std::nullopt;
  return result.data.value_or(std::string());
}

// Whether the utility's file, opened without following a link, may be read: a regular file with one name, the
// run user's (or root's) own. The utility wrote it in a folder that user may change.
bool isRunFile(int fd, const std::optional<platform::SecureFile::Owner>& owner, struct stat& info) {
  return fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
         (info.st_uid == 0 || !owner || info.st_uid == owner->uid);
}

// Whether the run's error file says the run was clean: absent, or empty. One that is there but cannot be read
// is no clean run.
bool errorFileIsClean(const std::string& path, const std::optional<platform::SecureFile::Owner>& owner) {
  platform::SecureFile::Status status;
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path, &status);
  if (fd.get() < 0) return status.error == ENOENT;
  struct stat info {};
  return isRunFile(fd.get(), owner, info) && info.st_size == 0;
}

// The run's output file, a piece at a time to take; false when it cannot be read to its end, or it is not the
// run's own, or it passes maxBytes.
bool readInPieces(const std::string& path, const std::optional<platform::SecureFile::Owner>& owner,
                  std::size_t maxBytes, const ServerListing::Services::SearchPiece& take) {
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  struct stat info {};
  if (!isRunFile(fd.get(), owner, info)) return false;
  std::string piece(ServerListing::kPieceBytes, '\0');
  std::size_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    total += static_cast<std::size_t>(n);
    if (total > maxBytes) return false;
    take(std::string_view(piece.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace daemon_listing_detail

DaemonListing::DaemonListing(Send send, TunnelMaker tunnelMaker)
    : send_(std::move(send)), tunnelMaker_(std::move(tunnelMaker)) {}

bool DaemonListing::searchLines(const StorageUtilityDeletion::Account& storage, const std::string& privateKey,
                                const std::string& serverPath, const std::string& proxyArgument,
                                const std::map<std::string, std::string>& proxyEnvironment,
                                const ServerListing::Services::SearchPiece& take) {
  if (!storage.server || !storage.password || storage.workFolder.empty()) return false;
  UtilitySecretFiles::sweep(storage.workFolder);
  UtilitySecretFiles secrets(storage.workFolder, storage.owner);
  std::string error;
  const auto passwordFile = secrets.write("password", *storage.password, error);
  const auto keyFile = secrets.write("pvtkey", privateKey, error);
  if (!passwordFile || !keyFile) return false;
  RestoreSearchArguments::Input input;
  input.executable =
      velmor::DKLocalizedString(storage.type == 1 || storage.type == 2 ? "ExecuterPathDedupZTS" : "ExecuterPathZTS");
  input.isDedup = storage.type == 1 || storage.type == 2;
  input.isService = true;
  input.passwordFile = *passwordFile;
  input.keyFile = *keyFile;
  input.port = "--port=" + storage.port;
  input.proxy = proxyArgument;
  input.outputFile = platform::Paths::join(storage.workFolder, "ListingSearch.txt");
  input.errorFile = platform::Paths::join(storage.workFolder, "ListingSearchError.txt");
  input.userName = storage.name;
  input.server = *storage.server;
  input.root = serverPath;
  for (const auto& file : {input.outputFile, input.errorFile}) platform::SecureFile::remove(file);
  auto arguments = RestoreSearchArguments::arguments(input);
  // The bracketed form of the lines: the listing reads those.
  std::erase(arguments, std::string("--xml-output"));
  VDCommandExcecuter command;
  command.setCommandString(arguments.front());
  command.setCommandArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  command.setEnvironment(proxyEnvironment);
  command.setUser(storage.runAsUser);
  std::optional<std::string> standardError;
  pid_t pid = 0;
  const bool started = command.excecute(standardError, pid).has_value();
  // Only a whole, clean run is a listing: anything less would drop records of files the server holds. The
  // output of a whole account is read a piece at a time, never as one text.
  bool whole = started && command.lastResult().succeeded() &&
               daemon_listing_detail::errorFileIsClean(input.errorFile, storage.owner);
  if (whole) whole = daemon_listing_detail::readInPieces(input.outputFile, storage.owner, kMaxListingBytes, take);
  for (const auto& file : {input.outputFile, input.errorFile}) platform::SecureFile::remove(file);
  return whole;
}

std::optional<ServerListing::Account> DaemonListing::accountFor(const std::string& account,
                                                                const std::string& consoleUser) {
  using daemon_listing_detail::textOf;
  const auto details = RecordDatabaseDetails::read(account);
  const auto listing = RecordDatabasePaths::forAccount("LDBListingFolder", account);
  const auto records = RecordDatabasePaths::folder(account);
  const auto download = RecordDatabasePaths::forAccount("LDBDestination", account);
  const auto source = RecordDatabasePaths::forAccount("LDBSource", account);
  const auto error = RecordDatabasePaths::forAccount("LDBError", account);
  const auto cancel = ConfiguredPath::forKey("LDBRSyncCancelPath");
  if (!details || !listing || !records || !download || !source || !error || !cancel) return std::nullopt;
  ServerListing::Account out;
  out.name = account;
  out.userName = textOf(*details, "User Name");
  if (out.userName.empty()) out.userName = account;
  out.password = AccountFacts::passwordForAccount(account, consoleUser).value_or("");
  out.webServer = textOf(*details, "WebDAVServer");
  out.isW2Account = AccountFacts::isW2Account(out.userName, consoleUser);
  out.rsyncServer = textOf(*details, "Server IP");
  const auto type = details->find("Account Type");
  out.storageService = type != details->end() && RecordDatabaseDetails::isYes(&type->second);
  if (const auto state = ConfiguredPath::forKey("MultiplePCStateFilePath"))
    if (const auto root = platform::LockedPlist::read(*state))
      if (const auto entry = root->find(account); entry != root->end() && entry->second.isDict()) {
        const auto* enabled = entry->second.find("EnableMultipleMacBackupKey");
        const auto* name = entry->second.find("MultipleMacFolderName");
        if (enabled && enabled->intValue(0) >= 1 && name && name->isString() &&
            velmor::isSinglePathComponent(name->stringValue()))
          out.machineFolder = name->stringValue();
      }
  out.listingFolder = *listing;
  out.recordFolder = *records;
  // The download lands in a folder of its own beside the file list.
  out.downloadFolder = *download;
  out.fileList = *source;
  out.errorFile = *error;
  out.cancelFile = *cancel;
  out.rsyncProgram = velmor::DKLocalizedString("ExecuterPath");
  return out;
}

void DaemonListing::perform(const std::string& account) const {
  const auto trace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logDaemonTrace(line, true);
  };
  if (!isValidAccountName(account)) return;
  const auto input = accountFor(account, DKUtility::lastConsoleUserName());
  // Only the older route talks to the service's web scripts; a storage-service listing needs no web host.
  if (!input || input->password.empty() || (!input->storageService && input->webServer.empty())) {
    trace("Server listing skipped: no record-database details, folders or credentials for the account");
    return;
  }
  ServerListing::Services services;
  services.send = send_;
  services.sendStoppable = &daemon_listing_detail::sendUntilStopped;
  services.domainIsValid = [] { return DomainResponseHandler::isValidResponse(); };
  services.interfaceTrace = [](const std::string& line) {
    velmor::DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
  };
  services.wait = [waits = ClockWait()](std::chrono::milliseconds duration, const std::atomic<bool>& stop) {
    return waits.waitFor(duration, stop);
  };
  services.runRsync = [](const ServerListing::Rsync& rsync) {
    VDCommandExcecuter command;
    command.setCommandString(rsync.program);
    command.setCommandArguments(rsync.arguments);
    command.setPassword(rsync.password);
    std::optional<std::string> error;
    pid_t pid = 0;
    if (!command.excecute(error, pid)) return -1;
    return command.lastResult().exitStatus;
  };
  services.tunnel = tunnelMaker_ ? tunnelMaker_(input->userName)
                                 : std::make_shared<daemon_listing_detail::RestoreRoleTunnel>(input->userName);
  const std::string consoleUser = DKUtility::lastConsoleUserName();
  services.search = [&](const std::string& path, const ServerListing::Services::SearchPiece& take) {
    const auto profile = platform::ProfileFiles::forUser(consoleUser);
    if (!profile) return false;
    const auto storage = DaemonAutosync::storageAccount(account, consoleUser, *profile);
    const auto proxy = ProxyController::initWithProxyDetailsFilePath(velmor::DKLocalizedString("ProxySetting"));
    return searchLines(storage, DKUtility::privateKeyEncodedStringForUser(account).value_or(""), path,
                       proxy.proxyArgument(),
                       storage.runAsUser ? proxy.proxyEnvironmentFor(*storage.runAsUser) : proxy.proxyEnvironment(),
                       take);
  };
  services.now = [] { return std::chrono::system_clock::now(); };
  services.trace = trace;
  const auto outcome = ServerListing(services, ServerListing::Hosts::fromSettings()).run(*input);
  if (outcome != ServerListing::Outcome::merged)
    trace("Server listing of " + account + " ended without replacing the record database");
}

}  // namespace velmor::daemon
