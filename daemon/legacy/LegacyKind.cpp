#include "daemon/legacy/LegacyKind.h"

#include <algorithm>

namespace velmor::daemon {

std::string LegacyKindFacts::jobName() const {
  switch (kind) {
    case LegacyKind::online:
      return "IntBackup";
    case LegacyKind::local:
      return "IntLocalBackup";
    case LegacyKind::restore:
      break;
  }
  return localRestoreJob ? "LocalIntRestore" : "IntRestore";
}

std::string LegacyKindFacts::progressOperation() const {
  if (kind == LegacyKind::restore) return localRestore ? "IntLocalRestore" : "IntRestore";
  return jobName();
}

std::string LegacyKindFacts::operationName() const {
  switch (kind) {
    case LegacyKind::online:
      return "Backup";
    case LegacyKind::local:
      return "Local Backup";
    case LegacyKind::restore:
      break;
  }
  return localRestore ? "Local Restore" : "Restore";
}

const std::vector<std::string>& LegacyKindFacts::cancelTexts() {
  static const std::vector<std::string> texts = {
      "Backup operation cancelled by the user",
      "Backup operation cancelled since backup set is changed during on going backup",
      "Backup operation cancelled force fully"};
  return texts;
}

bool LegacyKindFacts::isCancelText(std::string_view text) {
  const auto& texts = cancelTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

}  // namespace velmor::daemon
