// The summary of a finished backup as both backup tabs show it from the daemon's statistics: start and end,
// the files considered, already present, backed up and failed, the result in words (or the error), and the
// mismatch line. The tabs
// give the line of files already present (their wording differs); the online tab adds its footnote.
// Stateless.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor::app {

// The online summaries' footnote when files were already present.
inline constexpr const char* kTrashFootnote =
    "\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup set "
    "items during backup. These files will be included in the 'Files already present' count.\n";

// The statistics' summary with presentLine (already filled in) in its place, then the decided result
// (operationResultLines) when the daemon sent one, else the error text as it came.
std::string engineSummaryText(const nlohmann::json& stats, const std::string& presentLine,
                              const nlohmann::json& operationResult = nlohmann::json());
// The decided result of a finished operation, as the daemon's completion message carries it in
// "operationData"'s "operationResult": its result text ("Backup operation failed.") and the words that
// explain it, each on a line of its own; empty when the message holds none (an older daemon).
std::string operationResultLines(const nlohmann::json& operationResult);
// text, a blank line and the result's lines; text as it is without a result.
std::string withOperationResult(std::string text, const nlohmann::json& operationResult);
// Whether the finished operation's summary is for this program: the signed-in profile's, and the daemon
// asked for it.
bool summaryForProfile(const nlohmann::json& message, const std::string& loggedInProfile);

}  // namespace velmor::app
