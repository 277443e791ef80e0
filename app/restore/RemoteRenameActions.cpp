/*
 * Renames a tree item through a rename controller, with one Run object per request. commitName
 * checks the name, registers the run and starts its controller; the controller's answers come back
 * to the Run, which keeps its own pending paths and flags and passes the rest to the owner. The
 * owner updates the tree, the log and the hooks, and finished closes the run. Renames may overlap,
 * and they share one spinner, which stops when the last run ends.
 */
#include "app/restore/RemoteRenameActions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "app/restore/RemotePathRules.h"
#include "app/restore/TrustedDeviceCheck.h"
#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

// Holds its controller and is itself held by runs_. It refers to the owner by plain reference, so
// no callback may arrive after the owner is gone.
class RemoteRenameActions::Run : public VDRenameControllerDelegate {
 public:
  explicit Run(RemoteRenameActions& owner) : owner_(owner) {}
  void renameDidReceiveData(const std::string& oldPath, const std::string& newPath) override {
    pending.erase(oldPath);
    owner_.renamed(oldPath, newPath);
  }
  void renameDidReceiveErrors(const std::string& reason, const std::string& oldPath, const std::string& newPath,
                              VDRenameController&) override {
    pending.erase(oldPath);
    owner_.refused(*this, reason, oldPath, newPath);
  }
  void renameDidFinishSuccessfully(VDRenameController&) override { succeeded = true; }
  void renameDidFailWithError(const std::string& text, VDRenameController&) override { owner_.runFailed(*this, text); }
  void renameDidFailWithError(const std::string& text, VDRenameController&, const std::string& firstListLine) override {
    owner_.utilityFailed(*this, text, firstListLine);
  }
  void renameDiDFinish(VDRenameController&) override { owner_.finished(*this); }

  std::shared_ptr<VDRenameController> controller;
  // Old paths still waiting for an answer, with the leading slash, just as commitName sent them.
  std::set<std::string> pending;
  bool succeeded = false;
  bool reported = false;  // the run's outcome went to the console's log

 private:
  RemoteRenameActions& owner_;
};

RemoteRenameActions::RemoteRenameActions(RemoteTree& tree, Hooks hooks) : tree_(tree), hooks_(std::move(hooks)) {}

RemoteRenameActions::~RemoteRenameActions() {
  // Dropping the runs in the body means the other members still exist while they are destroyed.
  runs_.clear();
  retired_.clear();
}

std::string RemoteRenameActions::sessionTime() const {
  return hooks_.sessionTime ? hooks_.sessionTime() : velmor::DKUtility::getSessionLogTime();
}

void RemoteRenameActions::log(const std::string& line) const {
  if (!sessionLogPath_.empty()) platform::SecureFile::append(sessionLogPath_, line + " \n", 0600);
}

void RemoteRenameActions::report(Run& run, bool success) const {
  // Set so that finished does not report the run again. The count passed to recordEnd is 1, as a
  // run carries one item.
  run.reported = true;
  if (hooks_.logReport)
    hooks_.logReport({{"operationType", "Rename"}, {"operationStatus", success ? "Success" : "Failure"}});
  if (hooks_.recordEnd) hooks_.recordEnd("Rename", success, 1, sessionLogPath_);
}

RemoteRenameActions::Commit RemoteRenameActions::commitName(const std::string& fullPath, const std::string& newName) {
  const RemoteTreeNode* node = tree_.nodeForPath(fullPath);
  if (!node || node->isPlaceholder || fullPath.empty() || newName.empty() || newName == node->relativePath)
    return Commit::Unchanged;
  if (!TrustedDeviceCheck::isAllowedNewName(newName)) return Commit::Refused;
  // Runs that ended earlier are freed here and not in finished, which is itself called through the
  // run it closes.
  retired_.clear();
  const std::string oldPath = "/" + fullPath;
  const auto slash = oldPath.rfind('/');
  const std::string newPath = oldPath.substr(0, slash + 1) + newName;

  if (!hooks_.sessionLogsFolder.empty()) {
    const std::string folder = hooks_.sessionLogsFolder + "/Rename";
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    sessionLogPath_ = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
  }
  auto run = std::make_shared<Run>(*this);
  run->pending.insert(oldPath);
  run->controller = VDRenameController::create();
  run->controller->setDelegate(run);
  run->controller->setExecutorPath(hooks_.utilityPath);
  run->controller->setDeviceId(hooks_.deviceId ? hooks_.deviceId() : std::string());
  // Registered before the start, so that pendingItems lists the rename and finished can find the
  // run by its address.
  runs_[run.get()] = run;
  lastRunSucceeded_ = false;
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.operationName) hooks_.operationName("Renaming...");
  if (hooks_.recordStart) hooks_.recordStart("Rename");
  run->controller->startRenameWithPaths({RenameRequestItem{oldPath, newPath}});
  return Commit::Started;
}

std::vector<std::string> RemoteRenameActions::pendingItems() const {
  std::vector<std::string> out;
  for (const auto& [key, run] : runs_) out.insert(out.end(), run->pending.begin(), run->pending.end());
  return out;
}

void RemoteRenameActions::renamed(const std::string& oldPath, const std::string& newPath) {
  // The controller's paths start with a slash and the tree's do not: /docs/a.txt is looked up as
  // docs/a.txt.
  const std::string from = oldPath.empty() ? oldPath : oldPath.substr(1);
  const std::string to = newPath.empty() ? newPath : newPath.substr(1);
  const std::string now = tree_.renameNodeWithPath(from, to);
  if (!now.empty()) {
    const auto checked = tree_.getBackupSet();
    // Saves the selection only if the rename touched a checked path. With docs/new as the new
    // path, docs/new/a.txt counts and docs/newer does not.
    if (std::any_of(checked.begin(), checked.end(), [&](const auto& path) { return remotepath::isSameOrBelow(path, now); }) &&
        hooks_.saveSelection)
      hooks_.saveSelection();
  }
  const std::string line = hooks_.versionLine + "\nRenamed from [" + oldPath + "] to [" + newPath + "]";
  if (hooks_.trace) hooks_.trace(line);
  log(line);
  if (hooks_.recordMessage) hooks_.recordMessage(line, true);
  if (hooks_.reload) hooks_.reload();
}

// Handles the refusal of one item, not the end of the run: the outcome is left to finished, so
// nothing is reported here.
void RemoteRenameActions::refused(Run&, const std::string& reason, const std::string& oldPath, const std::string& newPath) {
  const std::string why = reason.find("unauthorized user") != std::string::npos ? kUnexpected : reason;
  const std::string line = "Renaming from [" + oldPath + "] to [" + newPath + "] failed. Reason: " + why + ".";
  if (hooks_.trace) hooks_.trace(line);
  log(line);
  if (hooks_.recordMessage) hooks_.recordMessage(line, false);
  if (hooks_.status) hooks_.status(kFailed);
  log("End time: " + sessionTime());
}

void RemoteRenameActions::runFailed(Run& run, const std::string& text) {
  // The items were answered one by one; a run without its items' answers leaves none pending.
  run.pending.clear();
  // A text of fewer than two characters writes and reports nothing; finished then gives the run's
  // outcome.
  if (text.size() < 2) return;
  const std::string line = "Rename operation failed with error: " + text;
  if (hooks_.trace) hooks_.trace(line);
  log(line);
  if (hooks_.recordMessage) hooks_.recordMessage(line, false);
  if (hooks_.status) hooks_.status(kFailed);
  log("End time: " + sessionTime());
  report(run, false);
}

void RemoteRenameActions::utilityFailed(Run& run, const std::string& text, const std::string& firstListLine) {
  if (firstListLine.size() > 4) run.pending.erase(firstListLine.substr(4));
  run.pending.clear();
  // A longer message holding this phrase is cut down to the phrase. This match is case-sensitive,
  // while the one for encryptionAlert below is not.
  const std::string cause =
      text.find("encryption verification failed") != std::string::npos ? "encryption verification failed" : text;
  const std::string line = cause.find("unauthorized user") != std::string::npos
                               ? "Unable to continue the rename operation.\n Reason : Unexpected error."
                               : "Rename operation failed with error: " + cause + "\n";
  if (hooks_.trace) hooks_.trace(line);
  log(line);
  if (hooks_.recordMessage) hooks_.recordMessage(line, false);
  if (hooks_.reload) hooks_.reload();
  if (hooks_.status) hooks_.status(kFailed);
  log("End time: " + sessionTime());
  report(run, false);
  std::string lowered = cause;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lowered.find("encryption verification failed") != std::string::npos && hooks_.encryptionAlert)
    hooks_.encryptionAlert();
}

void RemoteRenameActions::finished(Run& run) {
  run.pending.clear();
  const bool succeeded = run.succeeded;
  // One outcome per run: a run whose items were all refused is a failure too.
  if (!run.reported) report(run, succeeded);
  const auto it = runs_.find(&run);
  if (it != runs_.end()) {
    // Kept in retired_ before the erase: runs_ may hold the last reference, and losing it here
    // would destroy the object whose method is still running.
    retired_.push_back(it->second);
    runs_.erase(it);
  }
  lastRunSucceeded_ = succeeded;
  // With two renames under way, the first to end returns here and the spinner keeps turning; the
  // second does the closing steps.
  if (!runs_.empty()) return;
  if (hooks_.spinning) hooks_.spinning(false);
  // Staged once, when the last rename ended (a run failing as a whole ends here too).
  if (hooks_.uploadSessionLog) hooks_.uploadSessionLog("Rename", lastRunSucceeded_);
  // refused and utilityFailed write their own end time, so this line is for a success.
  if (lastRunSucceeded_) log("End time: " + sessionTime());
}

}  // namespace velmor::app
