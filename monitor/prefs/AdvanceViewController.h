// The Advanced tab: which backup folders of the mounted volumes belong to the account's backup set, and
// the automatic-sync rule (days and percentage of files). The set is the account's history-folder file,
// which the application's advanced tab reads too; the rule is the account's entry of the account settings
// file. A check mark is announced on the session bus; the rows follow mounts and the application's notice.
// Main thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/foundation/TimeMachineNode.h"
#include "monitor/prefs/PrefsTabHost.h"

namespace velmor::monitor {

class AdvanceView {
 public:
  virtual ~AdvanceView() = default;
  virtual void reloadRows() = 0;
  // The empty-list message; empty hides it.
  virtual void setEmptyMessage(const std::string& message) = 0;
  virtual int selectedRow() const = 0;
  // The automatic-sync box of the account's kind, and the rule's two numbers.
  virtual bool automaticSync() const = 0;
  virtual void setAutomaticSync(bool on) = 0;
  virtual int numberOfDays() const = 0;
  virtual int percentageOfFiles() const = 0;
  virtual void setRule(int days, int percentage) = 0;
};

class AdvanceViewController {
 public:
  struct Options {
    std::string timeMachineSet;   // "TimeMachineReferenceFilePath" formatted with the account
    std::string accountSettings;  // "AppDefaultSettings"
    std::string postName = "TimeMachineFileBackup";
    // The backup folders of the volumes mounted now, in order.
    std::function<std::vector<std::string>()> folders;
    static Options fromResource(const std::string& account);
  };

  AdvanceViewController(Options options, PrefsTabHost& host, AdvanceView& view);
  void setOptions(Options options) { options_ = std::move(options); }

  const std::vector<TimeMachineNode>& rows() const { return rows_; }
  // The name column of a row.
  std::string rowName(int row) const;

  // `loadPrefrences`, `savePreferences`.
  void loadPrefrences();
  bool savePreferences();
  // `loadTimeMachineBackupSet`: also for a mount, an unmount and the application's notice.
  void loadTimeMachineBackupSet();
  // `toggleCheckBoxSate:` of the selected row.
  void toggleCheckBoxState();
  // `saveTimeMachineBackupSet`.
  bool saveTimeMachineBackupSet();

 private:
  // The folders the account's file holds.
  std::vector<std::string> storedSet() const;
  void addRemoveDefaultMessage();

  Options options_;
  PrefsTabHost& host_;
  AdvanceView& view_;
  std::vector<TimeMachineNode> rows_;
};

}  // namespace velmor::monitor
