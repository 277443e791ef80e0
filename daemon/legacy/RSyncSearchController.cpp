/*
 * Lists a folder of an account by running rsync as a child process and passes the files found to a
 * delegate in batches. startSearch makes a folder for the run's output and starts the runner;
 * ztsTaskFinished later reads the chunks there, then the remaining text, and tells success or
 * failure. A cancel can arrive at any point of this, so the flags are atomic and are asked again
 * between steps. The mutex guards the runner and the folder's path, and the folder is removed at
 * each end of a run.
 */
#include "daemon/legacy/RSyncSearchController.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/SSLTunnelConfiguration.h"
#include "common/foundation/SearchData.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacySearchOutputReader.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace rsync_listing_detail {

// A NUL ends a C string early and a line break makes two lines of one, so both the rsync arguments
// and the listed names go through this test.
bool hasLineBreakOrNul(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == '\0' || c == '\n' || c == '\r'; });
}

std::string lowerText(std::string text) {
  // The unsigned char matters: tolower is undefined for a negative char, which bytes outside ASCII
  // can be.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(std::string text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

// A closing line break adds no empty line: "a\nb\n" gives "a" and "b". An empty line in the middle
// is kept.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace rsync_listing_detail

using namespace rsync_listing_detail;

RSyncSearchController::RSyncSearchController(std::shared_ptr<platform::DispatchQueue> queue,
                                             std::shared_ptr<platform::Clock> clock)
    : queue_(std::move(queue)), clock_(clock ? std::move(clock) : platform::Clock::real()) {}

RSyncSearchController::~RSyncSearchController() {
  std::unique_ptr<VDCommandExcecuter> runner;
  {
    std::lock_guard lock(mutex_);
    // Moved out under the lock and stopped after it, so the mutex is not held while the process is
    // being stopped.
    runner = std::move(runner_);
  }
  if (runner) runner->stopProcess();
  cleanUp();
}

// With -n and a single operand rsync lists and copies nothing. The key is joined straight to the
// root, so "/docs/" and "re" end the operand with "/docs/re". A line break or NUL in any of the
// three texts gives nullopt, which startSearch turns into a refusal.
std::optional<std::vector<std::string>> RSyncSearchController::arguments() const {
  if (hasLineBreakOrNul(rootPath_) || hasLineBreakOrNul(searchKey_) || hasLineBreakOrNul(user_.UserName()))
    return std::nullopt;
  // "--": the operand begins with the account's name, which may begin with "-".
  return std::vector<std::string>{"-n",
                                  "-r",
                                  "-v",
                                  "-t",
                                  "--timeout=90",
                                  platform::format("--port=%d", static_cast<int>(port_)),
                                  "--progress",
                                  "--block-size=30720",
                                  "--",
                                  SSLTunnelConfiguration::moduleThroughTunnel(user_.UserName()) + rootPath_ +
                                      searchKey_};
}

bool RSyncSearchController::isDeliverableName(std::string_view name) {
  if (name.empty() || hasLineBreakOrNul(name)) return false;
  std::size_t start = 0;
  // The bound includes the size itself so that the last part is tested too. Whole parts are
  // compared: "a/../b" is refused, "a..b" passes, and so does the empty part of "a//b".
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find('/', start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::string RSyncSearchController::searchFolderPath() const {
  std::lock_guard lock(mutex_);
  return searchFolder_;
}

bool RSyncSearchController::startSearch() {
  // A second start during a run is turned down without a word to the delegate; the refusals below
  // do tell it.
  if (running_.load()) return false;
  const auto refuse = [this](const std::string& why) {
    EngineTrace::interactive("The rsync listing did not start: " + why, true);
    tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidFailWithError(why, *this); });
    return false;
  };
  const auto args = arguments();
  if (!args || !isValidAccountName(user_.UserName()))
    return refuse("the folder or the account cannot be listed");
  const auto root = ConfiguredPath::forKey("RootUserFolder", {user_.UserName()});
  if (!root) return refuse("no folder is configured for its chunks");
  // This listing's chunks alone: a fresh folder only root can enter.
  std::error_code ignored;
  std::filesystem::create_directories(*root, ignored);
  std::string folder = *root + "/RsyncListing-XXXXXX";
  // mkdtemp replaces the X's in place, so folder names the real directory from here on. It also
  // fails when the root could not be created, which is why that error can be ignored above.
  if (!::mkdtemp(folder.data())) return refuse("no folder for its chunks");

  auto runner = std::make_unique<VDCommandExcecuter>();
  runner->setCommandString(executorPath_);
  runner->setCommandArguments(*args);
  runner->setPassword(user_.Password());
  // Only root can switch to another user, so the profile's user is set just in that case.
  if (::geteuid() == 0 && !profile_.name.empty() && profile_.uid != 0) runner->setUser(profile_.name);
  runner->setListingPath(folder);
  runner->setClock(clock_);
  runner->setCallbackQueue(queue_);
  // The controller must be owned by a shared_ptr: without one this weak pointer is empty and the
  // end of the run has nobody to reach.
  runner->setDelegate(weak_from_this());
  VDCommandExcecuter* started = runner.get();
  {
    std::lock_guard lock(mutex_);
    searchFolder_ = folder;
    runner_ = std::move(runner);
  }
  // The flags are set before the run starts. Set afterwards, running_ could overwrite the false of
  // a run that had already ended and block later starts.
  cancelled_.store(false);
  cancelTold_.store(false);
  running_.store(true);
  // A run that cannot start still ends through ztsTaskFinished, with its reason as the error text.
  started->performAsynchronousExecutionFor(VDCommandExcecuter::kSearchKind, folder);
  tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidStart(*this); });
  return true;
}

void RSyncSearchController::cancelSearch() {
  // The exchange lets one caller through; repeated cancels return here until startSearch clears
  // the flag.
  if (cancelled_.exchange(true)) return;
  VDCommandExcecuter* runner = nullptr;
  {
    std::lock_guard lock(mutex_);
    runner = runner_.get();
  }
  if (runner && runner->isRunning()) runner->stopProcess();
  // A stopped run sends no end of its own: the cancel is told once, on the listing's queue.
  std::weak_ptr<RSyncSearchController> weak = weak_from_this();
  // The weak pointer keeps this block from prolonging the controller's life. If the controller is
  // gone, its destructor has already removed the folder.
  queue_->async([weak] {
    const auto self = weak.lock();
    if (!self) return;
    self->running_.store(false);
    self->cleanUp();
    self->tellCancelOnce();
  });
}

std::vector<RSyncListedFile> RSyncSearchController::recordsOf(const std::vector<std::string>& lines) const {
  std::vector<RSyncListedFile> records;
  for (const auto& line : lines) {
    SearchData data;
    if (DKSYNCParser::ParseLineStr(line, data, 8) != DKSYNCParser::kParsed) continue;
    const std::string path = data.FilePath().value_or("");
    // Folders are recognised in three ways, by a closing slash, by the type "D" and, further down,
    // by permissions beginning with "d", since one listed line need not show them all.
    if (path.empty() || path == "." || path.ends_with('/') || data.resType().value_or("") == "D" ||
        path.find("backup_restore_logs_do_not_delete") != std::string::npos ||
        path.find("filelist_final.ldb") != std::string::npos)
      continue;
    // The server's names become local paths: none may leave its folder or break a list's line.
    if (!isDeliverableName(path)) {
      EngineTrace::interactive("A listed name that cannot be restored was left out", false);
      continue;
    }
    const std::string permissions = data.Permissions().value_or("");
    if (permissions.starts_with('d')) continue;
    // The match is case-sensitive and covers the whole path: "rep" keeps "old/rep1.txt" and drops
    // "Report.txt". An empty key keeps everything.
    if (!searchKey_.empty() && path.find(searchKey_) == std::string::npos) continue;
    records.push_back({{"FileName", path},
                       {"FileSize", trimmed(data.FileSize().value_or(""))},
                       {"FileModificationDate", data.ModifiedTime().value_or("")}});
  }
  return records;
}

// The cancel is asked before and after the parsing, as a long batch gives it time to arrive. A
// batch without a match is not told.
void RSyncSearchController::searchFileInOutput(const std::vector<std::string>& lines) {
  if (cancelled_.load()) return tellCancelOnce();
  const auto records = recordsOf(lines);
  if (cancelled_.load()) return tellCancelOnce();
  if (records.empty()) return;
  tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidReceiveData(records, *this); });
}

void RSyncSearchController::readOutPut(VDCommandExcecuter&) {
  const std::string folder = searchFolderPath();
  if (folder.empty()) return;
  LegacySearchOutputReader::readChunks(
      folder, [this] { return cancelled_.load(); },
      [this](const std::vector<std::string>& lines) { searchFileInOutput(lines); });
}

void RSyncSearchController::tellCancelOnce() {
  // Both cancelSearch's block and a run that ends after the cancel come here; the flag lets the
  // first one tell the delegate.
  if (cancelTold_.exchange(true)) return;
  tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidCancel(*this); });
}

void RSyncSearchController::fail(const std::string& error) {
  tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidFailWithError(error, *this); });
}

void RSyncSearchController::ztsTaskFinished(VDCommandExcecuter& executer) {
  running_.store(false);
  if (cancelled_.load()) {
    cleanUp();
    return tellCancelOnce();
  }
  // The chunks must be read before cleanUp deletes their folder. Their files reach the delegate
  // before the result is judged, so it can receive data and then a failure.
  readOutPut(executer);
  const std::string errorText = executer.errorStr();
  const platform::ProcessResult result = executer.lastResult();
  const std::string rest = executer.outStr();
  cleanUp();
  // This comes before the status test, so a run that printed "Error: ..." fails even with status
  // 0.
  if (lowerText(errorText).find("error:") != std::string::npos) return fail(errorText);
  // An rsync that failed or was killed did not list the whole folder, whatever it printed.
  if (result.startError || result.terminationSignal != 0 || result.exitStatus != 0) {
    // The reason is taken from the error text first, then the signal, then the status: a silent
    // exit with 23 gives "rsync ended with status 23."
    if (!trimmed(errorText).empty()) return fail(errorText);
    if (result.terminationSignal != 0)
      return fail(
          platform::format("rsync was stopped by signal %ld.", static_cast<long>(result.terminationSignal)));
    return fail(platform::format("rsync ended with status %ld.", static_cast<long>(result.exitStatus)));
  }
  searchFileInOutput(linesOf(rest));
  // No success follows a cancel; the cancel itself is told by searchFileInOutput or by the block
  // cancelSearch queued.
  if (cancelled_.load()) return;
  tellDelegate([&](RSyncSearchControllerDelegate& d) { d.searchDidFinishSuccessfully(*this); });
}

void RSyncSearchController::cleanUp() {
  std::string folder;
  {
    std::lock_guard lock(mutex_);
    // Taking the path under the lock lets one caller remove the folder; a later call finds it
    // empty and returns. The clear is needed because a moved-from string has no specified content.
    folder = std::move(searchFolder_);
    searchFolder_.clear();
  }
  if (folder.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace velmor::daemon
