// The summary of a finished backup as both backup tabs show it from the daemon's statistics: start and end,
// the files considered, already present, backed up and failed, the error and the mismatch line. The tabs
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

// The statistics' summary with presentLine (already filled in) in its place.
std::string engineSummaryText(const nlohmann::json& stats, const std::string& presentLine);
// Whether the finished operation's summary is for this program: the signed-in profile's, and the daemon
// asked for it.
bool summaryForProfile(const nlohmann::json& message, const std::string& loggedInProfile);

}  // namespace velmor::app
