/*
 * Matches error text against fixed marker tables and records what it finds in the shared
 * ZTSErrorState. Three paths lead through it: getErrorDescription turns a text into one message,
 * the two critical handlers set a code and pass the text on to getErrorDescription for the
 * message, and ParseERROR walks the text line by line to count failed files and stop at a critical
 * line. The handlers share criticalReported, so whichever matches first silences both. ParseERROR
 * neither reads nor sets that flag, but a code left in the state can end its scan before the first
 * line.
 */
#include "daemon/legacy/ZTSErrorVocabulary.h"

#include <algorithm>
#include <initializer_list>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/engine/EngineTrace.h"

namespace velmor::daemon {

namespace {

enum class Case { exact, any };

// One marker of a row: a substring and whether letter case matters.
struct Marker {
  std::string_view text;
  // A marker written with its text alone, as in {"SFERROR"}, respects letter case.
  Case rule = Case::exact;
};

bool has(std::string_view text, const Marker& marker) {
  return marker.rule == Case::any ? DKUtility::isStringContainsKeyStringCaseInsesitive(text, marker.text)
                                  : text.find(marker.text) != std::string_view::npos;
}

// A row matches when the text holds every one of its markers.
bool hasAll(std::string_view text, std::initializer_list<Marker> markers) {
  for (const Marker& m : markers)
    if (!has(text, m)) return false;
  return true;
}

constexpr std::string_view kDeviceInfoMessage =
    "\nUnable to perform backup operation.\nReason: Failed to get the device information";
constexpr std::string_view kUnreachable = "Network is unreachable";

// Row order decides the message: a text holding both "permission denied" and "connection refused"
// gives "Reason: permission denied", whichever comes first in the text.
struct DescriptionRow {
  std::string_view marker;
  std::string_view message;
};

// Every test of this table ignores letter case.
constexpr DescriptionRow kDescriptions[] = {
    {"device is not connected", "Reason: Device is not connected"},
    {"failed verification -- update retained", "Reason: update retained"},
    {": syntax or usage error", "Unable to proceed. Reason : Command compatibility issue with syntax error."},
    {"no such file or directory", "Reason : No such file or directory"},
    {"path not Found", "Reason: Path not Found"},
    {"permission denied", "Reason: permission denied"},
    {"file name too long", "Reason: File path too long"},
    {"skipped-over limit", "Reason: Quota exceeded. For further backups, upgrade your account"},
    {"device or resource busy", "Reason: Read error, file possibly open for access"},
    {"mount device busy", "Reason: Read error, file possibly open for access"},
    {"not enough free space on device", "Reason: Not enough free space on device"},
    {"no space left on device", "Reason: Not enough free space on device"},
    {"account has been cancelled", "Error: Account has been cancelled"},
    {"Invalid device id", kDeviceInfoMessage},
    {"failed to get the device information", kDeviceInfoMessage},
    {"account has been expired", "Error: Account has been expired"},
    {"password mismatch", "Error: Password Mismatch"},
    {"error in file write", "Reason: error in file write"},
    {"some files could not be transferred", "Error: some files could not be transferred"},
    {kUnreachable, "Error: Network is unreachable"},
    {"Network is down", "Error: Network is down"},
    {"connection refused", "Error: Connection refused"},
    {"Operation timed out", "Error: Operation timed out"},
    {"encryption verification failed",
     "\nUnable to perform backup operation. \nReason : encryption verification failed"},
    {"unauthorized user", "\nUnable to continue the backup operation. \nReason : Unexpected error."},
    {"protocol version mismatch", "Error: Protocol version mismatch."},
    {"account has been blocked", "Error: Account has been blocked."},
    {"account is under maintenance", "Account is under maintenance."},
};

struct CodeRow {
  std::string_view marker;  // letter case matters
  std::int32_t code;
};

// Used on whole texts by handleCritialErrors. Rows with "@ERROR: " need that prefix: "account has
// been cancelled" alone does not match here, though it does in the index check's table.
constexpr CodeRow kCriticalRows[] = {
    {"@ERROR: account has been cancelled", ZTSErrorState::kAccountEnded},
    {"Invalid device id", ZTSErrorState::kDeviceUnknown},
    {"@ERROR: failed to get the device information", ZTSErrorState::kDeviceUnknown},
    {"@ERROR: account has been expired", ZTSErrorState::kAccountEnded},
    {"password mismatch", ZTSErrorState::kPasswordMismatch},
    {"encryption verification failed", ZTSErrorState::kWrongKey},
};

// The server index check's own critical table: its order and case rules differ from the live table's.
struct MarkedCodeRow {
  Marker marker;
  std::int32_t code;
};
// The first six rows respect letter case and the last three ignore it.
constexpr MarkedCodeRow kIndexCheckCritical[] = {
    {{"account has been cancelled"}, ZTSErrorState::kAccountEnded},
    {{"Invalid device id"}, ZTSErrorState::kDeviceUnknown},
    {{"failed to get the device information"}, ZTSErrorState::kDeviceUnknown},
    {{"account has been expired"}, ZTSErrorState::kAccountEnded},
    {{"password mismatch"}, ZTSErrorState::kPasswordMismatch},
    {{"encryption verification failed"}, ZTSErrorState::kWrongKey},
    {{"account is under maintenance", Case::any}, ZTSErrorState::kMaintenance},
    {{"account has been blocked", Case::any}, ZTSErrorState::kBlocked},
    {{"protocol version mismatch", Case::any}, ZTSErrorState::kProtocolMismatch},
};

// Critical lines of the classifier; the first sets the code and ends the scan.
constexpr CodeRow kCriticalLines[] = {
    {"account is under maintenance", ZTSErrorState::kMaintenance},
    {"@ERROR: account has been cancelled", ZTSErrorState::kAccountEnded},
    {"Invalid device id", ZTSErrorState::kDeviceUnknown},
    {"@ERROR: failed to get the device information", ZTSErrorState::kDeviceUnknown},
    {"encryption verification failed", ZTSErrorState::kWrongKey},
    {"@ERROR: account has been blocked", ZTSErrorState::kBlocked},
    {"@ERROR: protocol version mismatch", ZTSErrorState::kProtocolMismatch},
};

// Codes after which a text needs no more reading.
bool endsScan(std::int32_t code) {
  // The other codes leave reading open: after 1008 (wrong key) a later text is still classified,
  // after 1006 (blocked) it is not.
  return code == ZTSErrorState::kAccountEnded || code == ZTSErrorState::kProtocolMismatch ||
         code == ZTSErrorState::kMaintenance || code == ZTSErrorState::kBlocked;
}

bool firstFileGroup(std::string_view line) {
  // Only this group can raise the failure count in ParseERROR, so a marker added here changes the
  // run's numbers.
  return has(line, {"failed: No such file or directory"}) || has(line, {"file name too long", Case::any}) ||
         has(line, {"SFERROR"}) || has(line, {"IOERROR"}) || has(line, {"mkstemp"}) ||
         has(line, {"failed: Directory not empty", Case::any});
}

// A file left out of an online backup's failures: the reasons take it out of the counts.
bool uncountedOnline(std::string_view line) {
  // Has an effect only on lines that firstFileGroup matched: "mkstemp failed: No such file or
  // directory" counts 1 in a local run and 0 in an online backup.
  return has(line, {"file name too long", Case::any}) || has(line, {"No such file or directory"}) ||
         has(line, {"Path not Found"});
}

bool secondFileGroup(std::string_view line) {
  // A match here makes ParseERROR report that something was found but adds no failure: a line with
  // just "Permission denied" gives found with a count of 0.
  return has(line, {"File name too long", Case::any}) || has(line, {"No space left on device"}) ||
         hasAll(line, {{"write failed on"}, {"vdzts"}}) || hasAll(line, {{"vdzts error"}, {"error in file IO"}}) ||
         hasAll(line, {{"mkdir"}, {"failed: No such file or directory"}}) ||
         has(line, {"not enough free space on device"}) || has(line, {"not a file"}) ||
         (hasAll(line, {{"Permission denied"}, {"vdzts"}}) && (has(line, {"failed to stat"}) || has(line, {"failed:"}))) ||
         has(line, {"No such file or directory"}) || has(line, {"Path not Found"}) || has(line, {"Permission denied"});
}

// Characters of the set trimmed from both ends of the text.
std::string_view trimSet(std::string_view text, std::string_view set) {
  const auto first = text.find_first_not_of(set);
  // A text made up wholly of set characters ends here; past this point find_last_not_of is sure to
  // find one. Trimming blanks from "  a b " gives first 2 and last 4, so 3 characters, "a b".
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

}  // namespace

std::string ZTSErrorVocabulary::getErrorDescription(std::string_view text) {
  for (const DescriptionRow& row : kDescriptions) {
    if (!has(text, {row.marker, Case::any})) continue;
    // The count rises on each call that ends at this row, so asking twice about the same text
    // counts twice.
    if (row.marker == kUnreachable) ++state_.networkErrorCount;
    return std::string(row.message);
  }
  return std::string(text);
}

ZTSErrorVocabulary::CriticalAnswer ZTSErrorVocabulary::handleCritialErrors(std::string_view text) {
  // Once an error has been told, every text is answered as critical with no report, even one that
  // matches no row.
  if (state_.criticalReported) return {true, std::nullopt};
  for (const CodeRow& row : kCriticalRows) {
    if (!has(text, {row.marker})) continue;
    state_.errorCode = row.code;
    state_.criticalReported = true;
    // The message is looked up afresh from the whole text, so its wording follows the order of
    // kDescriptions, not the row that set the code.
    return {true, getErrorDescription(text)};
  }
  return {};
}

// Only tests the text: no code is set and criticalReported is not consulted, so asking does not
// use up the one report.
bool ZTSErrorVocabulary::isIndexCheckCritical(std::string_view text) {
  return std::any_of(std::begin(kIndexCheckCritical), std::end(kIndexCheckCritical),
                     [&](const MarkedCodeRow& row) { return has(text, row.marker); });
}

ZTSErrorVocabulary::CriticalAnswer ZTSErrorVocabulary::handleIndexCheckCritical(std::string_view text) {
  if (state_.criticalReported) return {true, std::nullopt};
  for (const MarkedCodeRow& row : kIndexCheckCritical) {
    if (!has(text, row.marker)) continue;
    state_.errorCode = row.code;
    state_.criticalReported = true;
    return {true, getErrorDescription(text)};
  }
  return {};
}

ZTSErrorVocabulary::ParseResult ZTSErrorVocabulary::ParseERROR(std::string_view text, bool onlineBackup) {
  ParseResult result;
  std::size_t start = 0;
  while (true) {
    // Matters on entry: if an earlier text left a code that ends the scan, this one is reported as
    // found with no failures and none of its lines is read.
    if (endsScan(state_.errorCode)) {
      result.found = true;
      return result;
    }
    // start may equal the size, which gives one last empty line: "a\n" is read as "a" and "", then
    // start is 3 and the loop ends. Without this test the next substr would throw.
    if (start > text.size()) return result;
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    if (firstFileGroup(line)) {
      result.found = true;
      // Counted before the critical test below, so a line that matches both adds its failure and
      // also sets the code.
      if (!onlineBackup || !uncountedOnline(line)) ++result.failures;
    }
    if (const std::int32_t code = criticalLineCode(line); code != 0) {
      if (code == ZTSErrorState::kMaintenance) state_.maintenance = true;
      state_.errorCode = code;
      result.found = true;
      // Any critical code stops this text at once, also one for which endsScan is false; that
      // difference shows only when the next text arrives.
      return result;
    }
    if (secondFileGroup(line)) {
      result.found = true;
    } else if (hasAll(line, {{"ERROR:"}, {"out of memory"}})) {
      // Sets no code and adds no failure, and the following lines are still read.
      EngineTrace::interactive("ERROR: out of memory from server", true);
      result.found = true;
    }
  }
}

// Touches no state, so ParseERROR and the end-of-run reading in ZTSErrorFiles share one table and
// each stores the code itself.
std::int32_t ZTSErrorVocabulary::criticalLineCode(std::string_view line) {
  for (const CodeRow& row : kCriticalLines)
    if (has(line, {row.marker})) return row.code;
  return 0;
}

std::optional<std::string> ZTSErrorVocabulary::updateVerificationFailed(std::string_view line) {
  static constexpr std::string_view kSentence = "failed verification -- update retained (will try again).";
  // The whole sentence must be present with its exact case and punctuation. A caller should test
  // the optional, not the string, since trimming can leave an empty one.
  if (line.find(kSentence) == std::string_view::npos) return std::nullopt;
  return std::string(trimSet(trimSet(line, kSentence), "WARNING:"));
}

}  // namespace velmor::daemon
