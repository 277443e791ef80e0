#include "app/restore/RemoteDeleteActions.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::app {

namespace {

std::string collapsedBackslashes(std::string text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') ++i;
  }
  return out;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

RemoteDeleteActions::RemoteDeleteActions(Hooks hooks) : hooks_(std::move(hooks)), deleted_(hooks_.dedup) {}

bool RemoteDeleteActions::deleteFileFromServer() {
  if (deletion_.isRunning()) return false;
  if (hooks_.localDeviceMode && hooks_.localDeviceMode()) {
    if (hooks_.alert) hooks_.alert(kDeviceRefusal);
    return false;
  }
  const std::vector<std::string> items = hooks_.restoreFiles ? hooks_.restoreFiles() : std::vector<std::string>{};
  if (items.empty()) {
    if (hooks_.status) hooks_.status(kNoItems);
    return false;
  }
  if (!hooks_.storageServiceAccount &&
      std::any_of(items.begin(), items.end(), [](const auto& item) { return contains(item, "BackUp_nightly."); })) {
    if (hooks_.alert) hooks_.alert(kSnapshotRefusal);
    return false;
  }
  if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
  return start(items, true);
}

bool RemoteDeleteActions::delteFile(const std::string& fullPath) {
  if (deletion_.isRunning() || fullPath.empty()) return false;
  // A device's item never goes to the account's delete.
  if (hooks_.localDeviceMode && hooks_.localDeviceMode()) {
    if (hooks_.alert) hooks_.alert(kDeviceRefusal);
    return false;
  }
  if (!hooks_.confirm || !hooks_.confirm(kQuestion)) return false;
  return start({fullPath}, false);
}

std::string RemoteDeleteActions::sessionTime() const {
  return hooks_.sessionTime ? hooks_.sessionTime() : velmor::DKUtility::getSessionLogTime();
}

void RemoteDeleteActions::log(const std::string& line) const {
  if (sessionLogPath_.empty()) return;
  platform::SecureFile::append(sessionLogPath_, line + " \n", 0600);
}

bool RemoteDeleteActions::start(const std::vector<std::string>& items, bool withHeader) {
  const std::string folder = hooks_.sessionLogsFolder.empty() ? std::string() : hooks_.sessionLogsFolder + "/Delete";
  sessionLogPath_.clear();
  if (!folder.empty()) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    sessionLogPath_ = folder + "/" + (hooks_.fileTime ? hooks_.fileTime() : velmor::DKUtility::getLogTime());
  }
  deleted_.clear();
  deletedCount_ = 0;
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.empty() || item.front() != '/' ? "/" + item : item);
  ResultsDeletion::Callbacks callbacks;
  callbacks.item = [this](const std::string& path) { item(path); };
  callbacks.ended = [this](ResultsDeletion::End end, const std::string& error) { ended(end, error); };
  if (!deletion_.start(hooks_.utilityPath, false, hooks_.deviceId ? hooks_.deviceId() : std::string(), paths,
                       std::move(callbacks)))
    return false;
  givenCount_ = items.size();
  if (hooks_.recordStart) hooks_.recordStart("Delete");
  if (hooks_.busy) hooks_.busy(true);
  if (hooks_.spinning) hooks_.spinning(true);
  if (hooks_.operationName) hooks_.operationName("Deleting...");
  if (hooks_.status) hooks_.status("");
  if (withHeader) {
    log(hooks_.versionLine);
    log("Delete Operation");
    log("Username: " + hooks_.userName);
    log("Start Time: " + sessionTime());
    std::string content = "\nDelete Content:\n";
    for (const auto& item : items) content += item + "\n";
    log(collapsedBackslashes(content));
  }
  return true;
}

void RemoteDeleteActions::item(const std::string& reported) {
  const std::string path = DeletedPathsForDaemon::treePath(reported, hooks_.dedup);
  std::string upper = sessionTime();
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  log("Deleted [" + upper + "] File: " + path);
  ++deletedCount_;
  if (hooks_.removeNode && !path.empty()) hooks_.removeNode(path);
  deleted_.add(reported);
}

void RemoteDeleteActions::report(bool success) const {
  if (hooks_.logReport)
    hooks_.logReport({{"operationType", "Delete"}, {"operationStatus", success ? "Success" : "Failure"}});
}

void RemoteDeleteActions::ended(ResultsDeletion::End end, const std::string& error) {
  // What was deleted reaches the daemon at every end, a failure's or a cancel's too.
  if (!deleted_.empty()) {
    std::string why;
    const auto message =
        deleted_.hand(hooks_.dedup ? hooks_.dedupListPath : hooks_.productionListPath, hooks_.profile, hooks_.userName, &why);
    if (message && hooks_.sendData)
      hooks_.sendData(*message);
    else if (!message && hooks_.trace)
      hooks_.trace("The deleted paths could not be listed for the daemon: " + why);
    deleted_.clear();
  }
  if (hooks_.spinning) hooks_.spinning(false);
  if (hooks_.busy) hooks_.busy(false);
  Outcome outcome = Outcome::Done;
  bool recorded = true;
  switch (end) {
    case ResultsDeletion::End::Done:
      if (deletedCount_ == 0) {
        outcome = Outcome::NothingDone;
        log("\nEnd Time: " + sessionTime());
        log("\nNo items were deleted");
      } else {
        log("\nEnd Time: " + sessionTime());
        log("\nDeleted successfully");
        log(std::string(50, '-') + "\n");
        if (hooks_.trace) hooks_.trace("Deleted successfully");
      }
      break;
    case ResultsDeletion::End::Cancelled:
      outcome = Outcome::Cancelled;
      log("\nDelete cancelled");
      log("End Time: " + sessionTime());
      break;
    case ResultsDeletion::End::Failed: {
      outcome = Outcome::Failed;
      const bool accountError = error.empty() || contains(error, "account has been cancelled") ||
                                contains(error, "failed to get the device information") ||
                                contains(error, "Invalid device id");
      recorded = !accountError;
      if (!accountError) {
        log(contains(error, "unauthorized user")
                ? "\nUnable to continue the delete operation.\n Reason : Unexpected error."
                : "\nDelete operation failed with error: " + error);
        log("\nEnd Time: " + sessionTime());
      }
      if (hooks_.status) hooks_.status(kFailed);
      if (contains(error, "account has been cancelled") && hooks_.accountCancelled) hooks_.accountCancelled();
      break;
    }
  }
  report(outcome == Outcome::Done);
  if (recorded && hooks_.recordEnd)
    hooks_.recordEnd("Delete", outcome == Outcome::Done, static_cast<long>(givenCount_), sessionLogPath_);
  if (hooks_.ended) hooks_.ended(outcome);
}

}  // namespace velmor::app
