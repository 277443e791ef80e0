// The three kinds of older operation and what differs between them: the job name the route registers, the
// operation name of the logs, the kind digit of the status code and the texts that mean a cancel. A value;
// the tables are constant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

enum class LegacyKind { online, local, restore };

struct LegacyKindFacts {
  LegacyKind kind = LegacyKind::online;
  // A restore from a local disk or device ("Local Restore", "IntLocalRestore").
  bool localRestore = false;
  // A restore job registered as "LocalIntRestore" (its JobType) rather than "IntRestore".
  bool localRestoreJob = false;

  // "IntBackup", "IntLocalBackup", "IntRestore" or "LocalIntRestore".
  std::string jobName() const;
  // The "operation" of the job's progress messages: "IntBackup", "IntLocalBackup", "IntRestore",
  // "IntLocalRestore".
  std::string progressOperation() const;
  // "Backup", "Local Backup", "Restore", "Local Restore".
  std::string operationName() const;
  bool isBackup() const { return kind != LegacyKind::restore; }
  // The second digit of the status code: 0 online, 1 local.
  int statusKindDigit() const { return kind == LegacyKind::local ? 1 : 0; }
  // Every cancel text of either backup table: a run that ended with one was cancelled, whichever
  // controller reports it.
  static const std::vector<std::string>& cancelTexts();
  static bool isCancelText(std::string_view text);
};

}  // namespace velmor::daemon
