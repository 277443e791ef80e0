// How an older storage-service run reads its utility's error text: the one message a text gives for the
// session log and the controller, the account-level errors that end the run (told once), the line
// classifier that finds per-file and critical errors and counts failed files, and the kept-update test.
// Every table is constant rows read from the top, first match deciding; each row says whether its test
// ignores letter case. Works on the run's error state; not synchronised (the caller holds its lock).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "daemon/legacy/ZTSErrorState.h"

namespace velmor::daemon {

class ZTSErrorVocabulary {
 public:
  // What the line classifier found.
  struct ParseResult {
    // A per-file or critical error was found.
    bool found = false;
    // Files to count as failed.
    std::int32_t failures = 0;
  };
  // What the critical table said of a text.
  struct CriticalAnswer {
    // The text is critical, or a critical error was already told: the caller drops it.
    bool critical = false;
    // The message to tell now; empty when nothing is to be told.
    std::optional<std::string> report;
  };

  explicit ZTSErrorVocabulary(ZTSErrorState& state) : state_(state) {}

  // The message of a text; the text itself when no row matches. The unreachable-network row counts.
  std::string getErrorDescription(std::string_view text);
  // The critical table: sets the code and says what to tell, once per run.
  CriticalAnswer handleCritialErrors(std::string_view text);
  // The same for the error text of the server's index check, by that check's own table.
  CriticalAnswer handleIndexCheckCritical(std::string_view text);
  // Whether that table holds the text (some of its rows in any case).
  static bool isIndexCheckCritical(std::string_view text);
  // Classifies the lines of a text. In an online backup, missing files and names too long are not counted
  // here (the reasons take them out of the considered counts instead).
  ParseResult ParseERROR(std::string_view text, bool onlineBackup);
  // The code of a line naming a critical account or server state (maintenance, cancelled, device unknown,
  // wrong key, blocked, protocol mismatch); 0 for any other line.
  static std::int32_t criticalLineCode(std::string_view line);
  // The line trimmed when it tells of an update kept after a failed verification; else nullopt.
  static std::optional<std::string> updateVerificationFailed(std::string_view line);
  std::int32_t errorCode() const { return state_.errorCode; }

 private:
  ZTSErrorState& state_;
};

}  // namespace velmor::daemon
