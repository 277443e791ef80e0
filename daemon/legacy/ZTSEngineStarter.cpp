/*
 * Turns a numbered file list into a running engine process. fire() gives the list to an engine,
 * gathers the manager's present values into one record, builds the argument vector from it and
 * launches it, while restart() launches the engine's stored arguments again. The argument builder,
 * the trace line and the number parser work from their parameters alone. Both ways of starting
 * meet in launch(), which sets up the child and tells the completion object of the start. Engines
 * are numbered 1 and 2, and their stored arguments sit at index 0 and 1.
 */
#include "daemon/legacy/ZTSEngineStarter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "common/foundation/VDSupportFileManager.h"
#include "daemon/engine/EngineArgumentTable.h"
#include "daemon/engine/EngineCommandLine.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OfflineChecksumFiles.h"
#include "daemon/legacy/ZTSCompletion.h"
#include "daemon/legacy/ZTSListWriter.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

// POSIX leaves the declaration of environ to the program; launch() copies the daemon's environment
// from it.
extern char** environ;

namespace velmor::daemon {

namespace {
constexpr ApplicationFileId kRootUserFolderFile = 55;
constexpr ApplicationFileId kEncKeyPathFile = 101;
}  // namespace

namespace K = EngineArgumentKey;

namespace {

std::string arg(std::string_view key, std::string_view value = {}) { return EngineArgumentTable::argument(key, value); }

std::string lowered(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values that a
  // plain char can give for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// These prefixes must match the texts the argument table builds. Another option that should stay
// out of the trace has to be added here, or tracedCommandLine() prints it.
bool isSecret(const std::string& argument) {
  return argument.starts_with("--pvt-key=") || argument.starts_with("--password-file=");
}

}  // namespace

// Each kind lays out its command with the executable first. Parts that do not apply to a run may
// stand in the vector as empty strings or as a bare proxy option; the last step takes them out, so
// the cases need no tests for them.
std::vector<std::string> ZTSEngineStarter::argumentList(const ZTSEngineValues& v) {
  using Kind = ZTSEngineValues::Kind;
  const std::string user = lowered(v.userName);
  const std::string out = arg(K::MOutputFileArgument, v.outputFile);
  const std::string err = arg(K::MErrorFileArgument, v.errorFile);
  const std::string bw = arg(K::MBandWidthArgument, v.bandwidthFile);
  const std::string temp = arg(K::MtempPathArgument, v.workFolder);
  const std::string key = arg(K::MPrivateKeyArgument, v.keyFile);
  const std::string password = arg(K::MPasswordFileArgument, v.passwordFile);
  const std::string cancel = arg(K::MChkCancelArgument, v.cancelFile);
  const std::string list = arg(K::MFileFromArgument, v.sourceFile);
  const std::string defKey = EngineArgumentTable::argument(K::MNoAuthArgument, v.defaultKey ? 1.0 : 0.0);
  const std::string timeout = EngineArgumentTable::argument(K::MTimeoutArgument, 900.0);
  // An unset root and the no-common-root marker are treated alike: the root becomes "/" and a
  // restore gets the no-relative option. Any other root is used as read, with the relative option.
  const bool marker = !v.sourceRoot || *v.sourceRoot == EngineCommandLine::kNoCommonRootMarker;
  const std::string root = marker ? "/" : *v.sourceRoot;
  const std::string restoreRelative = marker ? arg(K::MNoRelativeArgument) : arg(K::MRelativeArgument);
  std::vector<std::string> a;
  switch (v.kind) {
    case Kind::onlineBackup:
      a = {v.executable, out, err, bw, v.proxyArgument,
           v.relativeBackup ? arg(K::MNoRelativeArgument) : arg(K::MRelativeArgument), arg(K::MAddProgressArgument),
           arg(K::MXmlOutputrgument), arg(K::MEncodeArgument), timeout, temp, v.portArgument, key, password, cancel,
           list, v.backupRoot};
      if (!v.dedupServer) {
        // The destination is joined without a slash and so brings its own: user "Ann", server
        // "host" and destination "/docs" give "ann@host::home/docs".
        a.push_back(platform::format("%@@%@::home%@", user, v.server, v.destination));
      } else {
        // On a dedup server the target is the bare home, and the place within the account is told
        // by the nickname and device id options instead.
        a.push_back(platform::format("%@@%@::home", user, v.server));
        if (v.dedupStatus) a.push_back(arg(K::MSeekIdArgument));
        a.push_back(arg(K::MNickNameArgument, v.nickName));
        a.push_back(arg(K::MDeviceIdArgument, v.deviceId));
      }
      break;
    case Kind::localBackup:
      a = {v.executable, out, err, bw, v.proxyArgument, defKey, arg(K::MRelativeArgument), arg(K::MNoVersionArgument),
           arg(K::MEncodeArgument), arg(K::MEncryptedFileOptionArgument), arg(K::MAddProgressArgument),
           arg(K::MXmlOutputrgument), arg(K::MPortableArgument), arg(K::MPortableDestinationArgument, v.destination),
           temp, v.portArgument, key, password};
      // A dedup device's local run has no cancel file option.
      if (!v.dedupServer) a.push_back(cancel);
      a.push_back(list);
      a.push_back(arg(K::MRootArgument));
      a.push_back(platform::format("%@@%@::home%@", user, v.server, v.destination));
      break;
    case Kind::onlineRestore:
      if (!v.dedupServer) {
        a = {v.executable, out, err, restoreRelative, arg(K::MTypeArgument), arg(K::MAddProgressArgument),
             arg(K::MXmlOutputrgument), arg(K::MEncodeArgument), temp, v.portArgument, timeout, v.proxyArgument, key,
             password, cancel, list, platform::format("%@@%@::home/%@", user, v.server, root), v.restoreLocation};
      } else {
        a = {v.executable, arg(K::MXmlOutputrgument), out, err, v.portArgument, arg(K::MAddProgressArgument),
             arg(K::MEncodeArgument), key, password};
        if (v.trash) a.push_back(arg(K::MTrashArgument));
        // The device's nickname becomes a folder below the chosen location: "/Users/ann/Back" and
        // "Mac" give "/Users/ann/Back/Mac/". The restore from a server without dedup writes to the
        // location itself.
        a.insert(a.end(), {temp, arg(K::MDeviceIdArgument, v.onlineDeviceId), arg(K::MTypeArgument), cancel, list,
                           platform::format("%@@%@::home/%@", user, v.server, root),
                           platform::format("%@/%@/", v.restoreLocation, v.onlineNickName)});
      }
      break;
    case Kind::localRestore:
      a = {v.executable, out, err, restoreRelative, defKey, arg(K::MEncodeArgument),
           arg(K::MEncryptedFileOptionArgument), arg(K::MMaskNameArgument), arg(K::MPortableArgument),
           arg(K::MPortableDestinationArgument, v.destination), arg(K::MAddProgressArgument),
           arg(K::MXmlOutputrgument), temp, v.portArgument, timeout, v.proxyArgument, key, password, cancel, list,
           platform::format("%@@%@::home%@%@", user, v.server, v.destination, root),
           v.dedupServer ? platform::format("%@/%@/", v.restoreLocation, v.onlineNickName) : v.restoreLocation};
      break;
  }
  // A local run whose key checksums do not agree loses the default-key option.
  if ((v.kind == Kind::localBackup || v.kind == Kind::localRestore) && !v.keyChecksumsAgree) std::erase(a, defKey);
  // No proxy: no option at all.
  const std::string emptyProxy = arg(K::MEmptyProxyArgument);
  // valuesFor() leaves the proxy argument empty when there is no proxy object, while a proxy
  // object without an address may give the bare option; both are dropped. An empty string left in
  // the vector would reach the engine as an argument of its own.
  std::erase_if(a, [&](const std::string& s) { return s == emptyProxy || s.empty(); });
  return a;
}

// The arguments are joined by spaces without quoting, so a path with a space looks like two
// arguments. The line is for reading, not for running again.
std::string ZTSEngineStarter::tracedCommandLine(const std::vector<std::string>& arguments) {
  std::string line;
  for (const auto& argument : arguments) {
    if (isSecret(argument)) continue;
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

// Reads the digits after the last underscore: a path ending in "_12" gives 12. A path with no
// underscore, with nothing after it, or with any other character there, as in "_12.txt", gives -1.
int ZTSEngineStarter::listNumber(const std::string& listPath) {
  const auto at = listPath.rfind('_');
  if (at == std::string::npos || at + 1 >= listPath.size()) return -1;
  int number = 0;
  for (std::size_t i = at + 1; i < listPath.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(listPath[i]))) return -1;
    number = number * 10 + (listPath[i] - '0');
    if (number > 1'000'000'000) return -1;
  }
  return number;
}

// Gathers what one start needs, so argumentList() never touches the manager. The source file and
// source root belong to the engine, so fire() calls this only after the writer has accepted the
// list for that same engine.
ZTSEngineValues ZTSEngineStarter::valuesFor(int engine, int number) const {
  using Kind = ZTSEngineValues::Kind;
  ZTSEngineValues v;
  if (m_.isRestore_)
    v.kind = m_.isLocalRestore_ ? Kind::localRestore : Kind::onlineRestore;
  else
    v.kind = m_.isLocalBackup_ ? Kind::localBackup : Kind::onlineBackup;
  v.dedupServer = m_.isDedupServer_;
  v.dedupStatus = m_.dedupEnumerationOn_;
  v.executable = m_.executor_;
  const std::string folder = m_.workFolder();
  // The whole number names the files, so lists 2 and 12 never share them.
  v.outputFile = platform::format("%@OutData_%ld.txt", folder, static_cast<long>(number));
  v.errorFile = platform::format("%@ErrorData_%ld.txt", folder, static_cast<long>(number));
  v.bandwidthFile = m_.workFolder_->bandwidthFilePath();
  v.proxyArgument = m_.proxy_ ? m_.proxy_->proxyArgument() : std::string();
  v.relativeBackup = m_.isRelativeBackup_;
  v.defaultKey = m_.user_.isDefaultKey();
  // The online kinds skip this work, as argumentList() looks at the checksum result for local runs
  // only.
  if (v.kind == Kind::localBackup || v.kind == Kind::localRestore) {
    // The account's key and name checksums, written afresh beside the stored ones and compared.
    VDSupportFileManager files;
    files.setVelmorUserName(m_.user_.UserName());
    files.setProfileName(m_.profile_.name);
    OfflineChecksumFiles sums(files.pathForApplicationFile(kEncKeyPathFile), files.pathForApplicationFile(kRootUserFolderFile),
                              m_.user_.UserName());
    sums.createTempCheckSumsFile();
    v.keyChecksumsAgree = sums.validateCheckSumsFiles();
  }
  v.workFolder = folder;
  v.portArgument = m_.user_.Port();
  v.keyFile = m_.keyFile_;
  v.passwordFile = m_.passwordFile_;
  v.cancelFile = m_.workFolder_->cancelFilePath();
  v.sourceFile = m_.sourceFile(engine);
  v.userName = m_.user_.UserName();
  v.server = m_.user_.ZTSServerIP();
  v.backupRoot = m_.performRelative_ ? m_.sourceFolder_ : "/";
  // The && binds tighter than the conditional, so the temporary destination is taken only by a
  // backup while lessThan3MBStarted_ is set; a restore uses the plain destination in either case.
  v.destination = m_.lessThan3MBStarted_.load() && !m_.isRestore_ ? m_.tempDestination_ : m_.destination_;
  // Drops the leading character, so "/Mac" becomes "Mac". The empty test is needed because
  // substr(1) throws on an empty string.
  v.nickName = m_.destination_.empty() ? std::string() : m_.destination_.substr(1);
  v.deviceId = m_.deviceId_;
  v.onlineDeviceId = m_.restoreDeviceId_;
  v.onlineNickName = m_.restoreNickName_;
  v.trash = m_.restoreFromTrash_;
  v.sourceRoot = m_.writer_->sourceRootRead(engine);
  // One manager field serves both directions: it is the source folder of a backup and the target
  // folder of a restore.
  v.restoreLocation = m_.sourceFolder_;
  return v;
}

// Returns true only when a child was launched. A cancelled or stopped run gives false with nothing
// changed, while a list the writer cannot hand over gives false and counts as a failure.
bool ZTSEngineStarter::fire(int engine, const std::string& listPath) {
  if (m_.cancelled_.load() || m_.stopped_.load()) return false;
  m_.tellDelegate([](LegacyEngineManagerDelegate& d) { d.setEnginesStopped(true); });
  const int number = listNumber(listPath);
  // When the path has no slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is
  // shown.
  EngineTrace::interactive(platform::format(engine == 1 ? "Start Engine 1 ----FireBackupProcessForEngine ForFileCount : %@ "
                                                        : "Start Engine 2 ----FireBackupProcessForEngine  ForFileCount : %@ ",
                                            listPath.substr(listPath.rfind('/') + 1)),
                           false);
  if (!m_.writer_->setSourceFileContents(listPath, engine)) {
    EngineTrace::interactive(platform::format("The list %@ cannot be given to engine %ld", listPath,
                                              static_cast<long>(engine)),
                             true);
    // No child was started, so the completion object is not told of one and waits for no end. The
    // error text is set only if none is there yet.
    std::lock_guard lock(m_.counters_);
    ++m_.failureCount_;
    if (m_.errorText_.empty()) m_.errorText_ = std::string(kListUnreadable);
    return false;
  }
  launch(engine, argumentList(valuesFor(engine, number)));
  return true;
}

// Uses the engine's last arguments unchanged, so the retry works on the same list and the same
// output and error files. An engine that was never launched has none, and nothing happens.
void ZTSEngineStarter::restart(int engine) {
  std::vector<std::string> arguments;
  {
    std::lock_guard lock(m_.counters_);
    // Copied so the lock is free again before launch(), which takes it to store the arguments.
    arguments = m_.lastArguments_[engine - 1];
  }
  if (!arguments.empty() && !m_.cancelled_.load() && !m_.stopped_.load()) launch(engine, arguments);
}

void ZTSEngineStarter::launch(int engine, const std::vector<std::string>& arguments) {
  VelmorProcessLib& runner = m_.engine(engine);
  // The child's environment: the daemon's, the proxy password (when any) and, for engine two, the shell.
  // The engine runs as the profile's user when root starts it: the password only for the file's owner.
  const bool asProfile = !m_.profile_.name.empty() && ::geteuid() == 0;
  auto proxyEnvironment = !m_.proxy_ ? std::map<std::string, std::string>{}
                          : asProfile ? m_.proxy_->proxyEnvironmentFor(m_.profile_.name)
                                      : m_.proxy_->proxyEnvironment();
  // Engine one without a proxy password needs no environment of its own. In the other cases a full
  // map is built, starting from the daemon's variables.
  if (engine == 2 || !proxyEnvironment.empty()) {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string text = *entry;
      const auto eq = text.find('=');
      // Split at the first equals sign, so "A=b=c" gives the name A and the value "b=c"; an entry
      // without one is left out.
      if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // Written after the daemon's variables, so the proxy's values win where a name is in both.
    for (auto& [name, value] : proxyEnvironment) environment[name] = value;
    if (engine == 2) environment["SHELL"] = "/bin/sh";
    runner.setEnvironment(environment);
  } else {
    // The runner belongs to the manager and serves later starts too, so a map set by an earlier
    // start must not stay in place.
    runner.setEnvironment(std::nullopt);
  }
  // The paths are read back from the arguments because a restart has nothing else to take them
  // from. The 4 below is the length of the prefix: "--o=/w/OutData_3.txt" gives
  // "/w/OutData_3.txt".
  const auto out = std::find_if(arguments.begin(), arguments.end(), [](auto& a) { return a.starts_with("--o="); });
  const auto err = std::find_if(arguments.begin(), arguments.end(), [](auto& a) { return a.starts_with("--e="); });
  if (out != arguments.end()) runner.setOutDataText(out->substr(4));
  if (err != arguments.end()) runner.setErrorDataText(err->substr(4));
  if (!m_.profile_.name.empty() && ::geteuid() == 0) runner.setUser(m_.profile_.name);
  runner.setArguments(arguments);
  {
    // Stored before the child starts, so a retry after a very quick failure already finds this
    // start's arguments.
    std::lock_guard lock(m_.counters_);
    m_.lastArguments_[engine - 1] = arguments;
  }
  // Must come before startProcess(): a child that ends at once could otherwise have its end
  // reported before the engine counts as started, and the run might be taken for idle.
  m_.completion_->engineStarted(engine);
  runner.startProcess();
  EngineTrace::interactive(tracedCommandLine(arguments), true);
}

}  // namespace velmor::daemon
