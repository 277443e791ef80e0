// The Restore tab's renames of stored items: a new name committed in the tree's name cell becomes one
// rename run through the storage utility. Each renamed item takes its new name and path in the tree, with
// every node and kept selection below a folder; the stored selection is written again when it holds the
// item. Renames are pending from the commit until their run answers for them, a run that failed as a whole
// included, and the spinner turns while any is pending. Each run leaves its session-log lines and its
// outcome for the console's log ("LogReports"). Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/remote/VDRenameController.h"
#include "app/restore/RemoteTree.h"

namespace velmor::app {

class RemoteRenameActions {
 public:
  static constexpr const char* kFailed = "Unable to rename. Try later.";
  static constexpr const char* kUnexpected = "Unable to continue the rename operation. Reason : Unexpected error. ";

  enum class Commit { Started, Unchanged, Refused };

  struct Hooks {
    std::string utilityPath;
    std::function<std::string()> deviceId;
    std::string versionLine;        // "<application> Version: <version>"
    std::string sessionLogsFolder;  // the rename logs go into its "Rename" folder
    std::function<void(const std::string& text)> status;
    std::function<void(const std::string& name)> operationName;
    std::function<void(bool spinning)> spinning;
    std::function<void()> reload;         // the tree's rows changed
    std::function<void()> saveSelection;  // the stored restore set is to be written again
    std::function<void(const nlohmann::json& details)> logReport;
    std::function<void(const std::string& line)> trace;
    // The storage utility refused the account's encryption key: the key is asked for again.
    std::function<void()> encryptionAlert;
    // The run's records beside its session log: started, then ended with its outcome.
    std::function<void(const std::string& name)> recordStart;
    std::function<void(const std::string& name, bool success, long total, const std::string& log)> recordEnd;
    // The operation's record staged for the upload to the account, with the upload's name of it.
    std::function<void(const std::string& opType, bool success)> uploadSessionLog;
    // A line of the operation for the operation log the log viewer shows (and, when interactive, for the
    // interactive session log).
    std::function<void(const std::string& line, bool interactive)> recordMessage;
    std::function<std::string()> sessionTime;
    std::function<std::string()> fileTime;
  };

  RemoteRenameActions(RemoteTree& tree, Hooks hooks);
  ~RemoteRenameActions();

  // A new name for the item at fullPath. A name holding "/", "\", ":", "*", "<", ">", "|", a control
  // character or DEL, or equal to "." or "..", is refused; an empty or unchanged name does nothing.
  Commit commitName(const std::string& fullPath, const std::string& newName);

  // The "/"-prefixed old paths of the renames not yet answered.
  std::vector<std::string> pendingItems() const;
  bool isRenaming() const { return !runs_.empty(); }
  const std::string& sessionLogPath() const { return sessionLogPath_; }

 private:
  class Run;
  void renamed(const std::string& oldPath, const std::string& newPath);
  void refused(Run& run, const std::string& reason, const std::string& oldPath, const std::string& newPath);
  void runFailed(Run& run, const std::string& text);
  void utilityFailed(Run& run, const std::string& text, const std::string& firstListLine);
  void finished(Run& run);
  void log(const std::string& line) const;
  std::string sessionTime() const;
  void report(Run& run, bool success) const;

  RemoteTree& tree_;
  Hooks hooks_;
  // The running renames, each with its pending old paths.
  std::map<Run*, std::shared_ptr<Run>> runs_;
  // Ended runs, kept until the next commit: their end is reported from inside their controller.
  std::vector<std::shared_ptr<Run>> retired_;
  std::string sessionLogPath_;
  bool lastRunSucceeded_ = false;
};

}  // namespace velmor::app
