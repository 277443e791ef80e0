/*
 * Runs a command-line utility that lists what a server holds and turns its output into entries for
 * a delegate. startSearch checks the settings, makes a private output folder, builds the arguments
 * and launches a runner, which calls back through readOutPut while it works and ztsTaskFinished at
 * its end; both feed deliver, which parses and reports. The mutex guards the folder, runner and
 * secret files, while the flags and the count are atomics. The setters take no lock, so they
 * belong before startSearch. A shared_ptr must own the object, because the runner and the queued
 * cancel reach it only through weak_from_this.
 */
#include "daemon/legacy/LegacyRemoteSearch.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/apphelpers/StoredVersionName.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/engine/OperationWorkFolder.h"
#include "daemon/legacy/LegacySearchOutputReader.h"
#include "daemon/managers/RestoreSearchOutput.h"
#include "platform/Format.h"

namespace velmor::daemon {

// The last element is the server operand. User "Anna", server "srv", root "/" and key "docs" give
// "anna@srv::home//docs": only the account name is lowered, and root and key are joined with no
// separator.
std::vector<std::string> LegacyRemoteSearch::argumentsFor(const Arguments& a) {
  const std::string W = platform::format("--password-file=%@", a.passwordFile);
  const std::string P = platform::format("--pvt-key=%@", a.keyFile);
  const std::string D = platform::format("--device-id=%@", a.deviceId);
  const std::string V = platform::format("--prv-versions=%ld", static_cast<long>(a.folderVersion));
  const std::string T =
      platform::format("%@@%@::home/%@%@", LegacySearchOutputReader::lowered(a.userName), a.server, a.root, a.key);
  const std::string& X = a.proxy;
  const std::string& R = a.port;
  // A folder version comes first and hides the trash and snapshot flags. Version 7 is passed as
  // "--prv-versions=7", and a dedup account adds its device id.
  if (a.isFolderVersionRestore && a.isDedup)
    return {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, R, W, P, D, T};
  if (a.isFolderVersionRestore)
    return {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--file", V, X, R, W, P, T};
  // Trash is tested before snapshot, and both count only for a dedup account; without isDedup
  // these flags change nothing in the list.
  if (a.isDedup && a.isTrash)
    return {"--timeout=900", "--case", "--xml-output", "--encode", "--search", "--trash", X, R, W, P, D, T};
  if (a.isDedup && a.isSnapshot)
    return {"--timeout=900",     "--all", "--xml-output", "--encode", "--snap-shot2", "--snapshot-sdate=0",
            "--snapshot-edate=" + a.snapshotEndDate, X, "--case", R, W, P, D, T};
  if (a.isDedup) return {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, R, W, P, D, T};
  return {"--timeout=900", "--case", "--xml-output", "--encode", "--search", X, R, W, P, T};
}

// The -n makes this a dry run, so files are listed and not transferred. Root and key are joined as
// they stand: "/" and "docs" end the operand with "/docs".
std::vector<std::string> LegacyRemoteSearch::rsyncArgumentsFor(const std::string& userName,
                                                               const std::string& tunnelPort, const std::string& root,
                                                               const std::string& key) {
  // The listing's lines as elements, which the listing parse reads.
  // "--": the operand begins with the account's name, which may begin with "-".
  return {"-n",           "-r", "-v", "-t", "--timeout=90", tunnelPort, "--progress", "--block-size=30720",
          "--xml-output", "--", SSLTunnelConfiguration::moduleThroughTunnel(userName) + root + key};
}

std::vector<RestoreSearchEntry> LegacyRemoteSearch::entriesFrom(const std::vector<std::string>& lines, bool snapshot) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    // The last line gets its line break too, so the parser sees every line ended alike.
    text += '\n';
  }
  return entriesFrom(std::string_view(text), snapshot);
}

std::vector<RestoreSearchEntry> LegacyRemoteSearch::entriesFrom(std::string_view text, bool snapshot) {
  std::vector<RestoreSearchEntry> entries = LegacySearchOutputReader::fileDictionariesOf(text);
  if (!snapshot) return entries;
  std::vector<RestoreSearchEntry> named;
  for (auto& entry : entries) {
    const auto version = entry.find(RestoreSearchEntryKey::kVersionInfo);
    const auto name = entry.find(RestoreSearchEntryKey::kFileName);
    // Without both fields no versioned name can be made, so the entry is dropped instead of being
    // reported under its plain name.
    if (version == entry.end() || name == entry.end()) continue;
    const auto versioned = StoredVersionName::nameForVersion(name->second, std::string_view(version->second));
    if (!versioned) continue;
    // The name iterator points into this entry, so it must be written before the entry is moved
    // away.
    name->second = *versioned;
    named.push_back(std::move(entry));
  }
  return named;
}

// The utility's own error line is looked for in its exact case and in the error text only. The
// other three phrases count in either output and in any case, so "Invalid Device ID" on standard
// output also fails the search.
bool LegacyRemoteSearch::isFailureText(const std::string& errorText, const std::string& allText) {
  if (errorText.find("vdzts error:") != std::string::npos) return true;
  const std::string lowered = LegacySearchOutputReader::lowered(allText);
  for (const char* text : {"invalid device id", "failed to get the device information", "encryption verification failed"})
    if (lowered.find(text) != std::string::npos) return true;
  return false;
}

LegacyRemoteSearch::LegacyRemoteSearch(std::shared_ptr<platform::DispatchQueue> queue,
                                       std::shared_ptr<platform::Clock> clock)
    : queue_(queue ? std::move(queue) : platform::DispatchQueue::serial("velmor.legacy.remotesearch")),
      clock_(clock ? std::move(clock) : platform::Clock::real()) {}

// The runner is taken out under the lock but stopped after it is released, since stopping can wait
// for a callback that needs the same lock. The folder goes only after the program has stopped
// writing to it. The delegate is told nothing here.
LegacyRemoteSearch::~LegacyRemoteSearch() {
  std::unique_ptr<VDCommandExcecuter> runner;
  {
    std::lock_guard lock(mutex_);
    runner = std::move(runner_);
  }
  if (runner) runner->stopProcess();
  cleanUp();
}

void LegacyRemoteSearch::setProxyObjectWithSettingsFile(const std::string& path) {
  proxy_ = ProxyController::initWithProxySettingFilePath(path);
}

// Gives a copy, because cleanUp may empty the member from another thread. The result is empty
// before a start and again after the clean-up.
std::string LegacyRemoteSearch::searchFolderPath() const {
  std::lock_guard lock(mutex_);
  return folder_;
}

template <typename Call>
void LegacyRemoteSearch::tell(Call call) {
  if (const auto delegate = delegate_.lock()) call(*delegate);
}

// A start while a search runs returns false and leaves the running search's state untouched,
// without a word to the delegate.
bool LegacyRemoteSearch::startSearch() {
  if (running_.load()) return false;
  // One object can search again, so what the last run left is reset first; a cancelReported_ still
  // set would swallow the next cancel.
  cancelled_.store(false);
  cancelReported_.store(false);
  fileCount_.store(0);
  const auto refuse = [this](const std::string& why) {
    tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidFailWithError(why, *this); });
    return false;
  };
  if (!isZTS_) return startRsyncSearch();
  if (!proxy_) return refuse("The search cannot run: it has no proxy settings.");
  // The account name becomes part of folder paths and of the server operand, so it is checked
  // before either is built.
  if (!isValidAccountName(user_.UserName()) || profile_.name.empty() || profile_.home.empty())
    return refuse("The search cannot run: it has no account or profile.");
  const auto root = ConfiguredPath::forKey("RootUserFolder", {user_.UserName()});
  const auto userFolder = ConfiguredPath::forKey("UserFolder", {profile_.home, user_.UserName()});
  if (!root || !userFolder) return refuse("The search cannot run: its folders are not configured.");

  // This search's output alone, in a fresh folder only root can enter.
  std::error_code ignored;
  // An error here needs no handling of its own: without the parent folder mkdtemp fails, and that
  // refuses the search.
  std::filesystem::create_directories(*root, ignored);
  std::string folder = *root + "/LegacyRestoreSearch-XXXXXX";
  if (!::mkdtemp(folder.data())) return refuse("The search cannot run: no folder for its results.");
  const platform::SecureFile::Owner owner{profile_.uid, profile_.gid};
  platform::SecureFile::Status status;
  // The secrets need a folder apart from the results: the utility runs as the profile's user, who
  // cannot enter the folder mkdtemp made.
  const auto secretsFolder =
      OperationWorkFolder::createFolderChain(*userFolder + "/Operation/LegacyRestoreSearch", owner, status);
  auto secrets = secretsFolder ? std::make_unique<UtilitySecretFiles>(*secretsFolder, owner) : nullptr;
  std::string error;
  // Each step runs only if the one before it succeeded, so the single test of keyFile below covers
  // the folder, the password and the key.
  const auto passwordFile = secrets ? secrets->write("password", user_.EncodedPwd(), error) : std::nullopt;
  const auto keyFile = passwordFile ? secrets->write("key", user_.EncodedPvtKey(), error) : std::nullopt;
  if (!keyFile) {
    // The folder is not yet in folder_, where cleanUp would find it, so it is removed by hand.
    std::filesystem::remove_all(folder, ignored);
    return refuse("The search cannot run: " + (secretsFolder ? error : status.message()));
  }

  Arguments a;
  a.isDedup = isDedup_;
  a.isFolderVersionRestore = isFolderVersionRestore_;
  a.folderVersion = folderVersion_;
  a.proxy = proxy_->proxyArgument();
  a.port = user_.Port();
  a.passwordFile = *passwordFile;
  a.keyFile = *keyFile;
  a.userName = user_.UserName();
  a.server = user_.ZTSServerIP();
  a.root = root_;
  a.key = key_;
  tell([&](LegacyRemoteSearchDelegate& d) {
    a.deviceId = d.deviceId();
    a.snapshotEndDate = d.snapShotEndDate();
    a.isTrash = d.isDedupTrashRestore();
    a.isSnapshot = d.isSnapShot();
  });
  // Kept for deliver, which needs it long after the arguments are gone, and set before the launch
  // because the callbacks read it.
  snapshot_ = a.isSnapshot;

  auto runner = std::make_unique<VDCommandExcecuter>();
  runner->setCommandString(executorPath_);
  runner->setCommandArguments(argumentsFor(a));
  runner->setPassword(user_.EncodedPwd());
  runner->setUser(profile_.name);
  runner->setEnvironment(proxy_->proxyEnvironment());
  runner->setListingPath(folder);
  runner->setClock(clock_);
  runner->setCallbackQueue(queue_);
  // A weak pointer, since this object owns the runner and a strong one would keep both alive for
  // ever.
  runner->setDelegate(weak_from_this());
  VDCommandExcecuter* started = runner.get();
  {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    secrets_ = std::move(secrets);
    runner_ = std::move(runner);
  }
  // Set before the launch: a run that ends at once clears the flag from the queue, and setting it
  // later would leave the search marked as running.
  running_.store(true);
  // A run that cannot start still ends through ztsTaskFinished, with its reason as the error text.
  started->performAsynchronousExecutionFor(VDCommandExcecuter::kSearchKind, folder);
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidStart(*this); });
  return true;
}

// Needs no proxy settings or secret files: the connection uses the tunnel and the password goes to
// the runner directly.
bool LegacyRemoteSearch::startRsyncSearch() {
  const auto refuse = [this](const std::string& why) {
    tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidFailWithError(why, *this); });
    return false;
  };
  // Only the tunnel's local port: a plain connection to the server would carry the login in clear.
  const std::string digits = tunnelPort_.starts_with("--port=") ? tunnelPort_.substr(7) : std::string();
  // The port option must be complete: "--port=52110" leaves "52110" and passes, while a bare
  // "52110" lacks the prefix, leaves nothing and is refused.
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return refuse(kRsyncText);
  if (!isValidAccountName(user_.UserName()) || profile_.name.empty())
    return refuse("The search cannot run: it has no account or profile.");
  const auto root = ConfiguredPath::forKey("RootUserFolder", {user_.UserName()});
  if (!root) return refuse("The search cannot run: its folders are not configured.");
  std::error_code ignored;
  std::filesystem::create_directories(*root, ignored);
  std::string folder = *root + "/LegacyRestoreSearch-XXXXXX";
  if (!::mkdtemp(folder.data())) return refuse("The search cannot run: no folder for its results.");
  snapshot_ = false;
  auto runner = std::make_unique<VDCommandExcecuter>();
  runner->setCommandString(executorPath_);
  runner->setCommandArguments(rsyncArgumentsFor(user_.UserName(), tunnelPort_, root_, key_));
  // RSYNC_PASSWORD of the child alone.
  runner->setPassword(user_.Password());
  runner->setUser(profile_.name);
  runner->setListingPath(folder);
  runner->setClock(clock_);
  runner->setCallbackQueue(queue_);
  runner->setDelegate(weak_from_this());
  VDCommandExcecuter* started = runner.get();
  {
    std::lock_guard lock(mutex_);
    folder_ = folder;
    runner_ = std::move(runner);
  }
  running_.store(true);
  started->performAsynchronousExecutionFor(VDCommandExcecuter::kSearchKind, folder);
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidStart(*this); });
  return true;
}

void LegacyRemoteSearch::cancelSearch() {
  // Set first, so that a read under way sees it and an end arriving now takes the cancelled branch
  // of ztsTaskFinished.
  cancelled_.store(true);
  VDCommandExcecuter* runner = nullptr;
  {
    std::lock_guard lock(mutex_);
    runner = runner_.get();
  }
  // Stopped outside the lock: the runner waits for a callback under way, which may take the lock. A stopped
  // runner reports no end: the cancel is told from the queue, once.
  if (runner && runner->isRunning()) runner->stopProcess();
  running_.store(false);
  cleanUp();
  // The weak pointer lets the search be destroyed before this block runs; then no cancel is
  // reported.
  queue_->async([weak = weak_from_this()] {
    if (const auto self = weak.lock()) self->reportCancel();
  });
}

void LegacyRemoteSearch::reportCancel() {
  // Both the block queued by cancelSearch and a finishing run can get here; the exchange lets just
  // the first one through until the next start.
  if (cancelReported_.exchange(true)) return;
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidCancel(*this); });
}

void LegacyRemoteSearch::deliver(std::string_view text) {
  if (text.empty()) return;
  // A chunk's text is read as it is: its lines are parsed once, never split and joined first.
  std::vector<RestoreSearchEntry> entries = isZTS_ ? entriesFrom(text, snapshot_)
                                                   : RestoreSearchOutput::parseRsyncSearchOutput(text, parentFolder_, key_).entries;
  // Counted before the delegate hears, so FileCount() already includes this page. Text without
  // entries still gives a call, with an empty page.
  fileCount_.fetch_add(static_cast<std::int64_t>(entries.size()));
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidReceiveData(entries, *this); });
}

// Called by the runner during the run and by ztsTaskFinished for the rest. Once cleanUp has taken
// the folder there is nothing to read.
void LegacyRemoteSearch::readOutPut(VDCommandExcecuter&) {
  const std::string folder = searchFolderPath();
  if (folder.empty()) return;
  LegacySearchOutputReader::readChunkTexts(folder, [this] { return cancelled_.load(); },
                                           [this](std::string_view text) { deliver(text); });
}

void LegacyRemoteSearch::fail(const std::string& error) {
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidFailWithError(error, *this); });
}

void LegacyRemoteSearch::ztsTaskFinished(VDCommandExcecuter& executer) {
  if (cancelled_.load()) {
    running_.store(false);
    cleanUp();
    reportCancel();
    return;
  }
  // Must come before any cleanUp below, which deletes the chunk files with the folder.
  readOutPut(executer);
  const std::string errorText = executer.errorStr();
  // The line break keeps the last line of one output from running into the first line of the other
  // when both are parsed.
  const std::string all = platform::format("%@\n%@", executer.outStr(), errorText);
  if (isZTS_) deliver(all);
  running_.store(false);
  const platform::ProcessResult result = executer.lastResult();
  // The text decides before the exit status: a utility that prints "invalid device id" and exits
  // with 0 has failed. Pages already delivered are not taken back.
  if (isZTS_ && isFailureText(errorText, all)) {
    cleanUp();
    return fail(errorText.empty() ? all : errorText);
  }
  if (!isZTS_) {
    // Tested before the standard output is delivered, so a failed listing adds no entries from it.
    if (LegacySearchOutputReader::lowered(errorText).find("error:") != std::string::npos) {
      cleanUp();
      return fail(errorText);
    }
    deliver(executer.outStr());
  }
  cleanUp();
  // A utility that failed or was killed did not finish its search, whatever it printed.
  if (result.startError || result.terminationSignal != 0 || result.exitStatus != 0) {
    EngineTrace::interactive("The older restore search's utility did not end cleanly", true);
    // The utility's own words are preferred. Without any, a kill by signal 9 reads "The search's
    // program was stopped by signal 9." and other ends name the exit status.
    if (!errorText.empty()) return fail(errorText);
    if (result.terminationSignal != 0)
      return fail(platform::format("The search's program was stopped by signal %ld.",
                                   static_cast<long>(result.terminationSignal)));
    return fail(platform::format("The search's program ended with status %ld.", static_cast<long>(result.exitStatus)));
  }
  tell([&](LegacyRemoteSearchDelegate& d) { d.searchDidFinishSuccessfully(*this); });
}

// May be called more than once and from several threads: the members are moved out under the lock,
// so one caller gets the folder and later ones find it empty. The secret files' object ends with
// this call. The runner stays, because ztsTaskFinished is called by it and still uses it.
void LegacyRemoteSearch::cleanUp() {
  std::string folder;
  std::unique_ptr<UtilitySecretFiles> secrets;
  {
    std::lock_guard lock(mutex_);
    folder = std::move(folder_);
    // A moved-from string has no guaranteed value, and the empty one is what marks the folder as
    // gone.
    folder_.clear();
    secrets = std::move(secrets_);
  }
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace velmor::daemon
