/*
 * Turns the daemon's statistics and decided result into the text shown after a backup.
 * engineSummaryText() builds the lines in a fixed order and takes the closing words from
 * operationResultLines(), through withOperationResult(), or else from the statistics' error text.
 * summaryForProfile() is a separate test on the whole completion message and formats nothing.
 */
#include "app/backup/BackupSummaryText.h"

#include "app/backup/OperationProgressSteps.h"
#include "app/backup/ProgressMessageFields.h"
#include "common/apphelpers/DKUtilityTexts.h"
#include "common/widgets/LocaleTimes.h"
#include "platform/Format.h"

namespace velmor::app {

std::string operationResultLines(const nlohmann::json& operationResult) {
  using progress_detail::textOf;
  if (!operationResult.is_object()) return "";
  const std::string result = textOf(operationResult, "resultText");
  // A reason without a result text is dropped, so callers can take an empty return as "no result".
  if (result.empty()) return "";
  std::string lines = result;
  // A reason the result text already holds (missing folders of the set) is said once.
  if (const std::string reason = textOf(operationResult, "reason");
      !reason.empty() && result.find(reason) == std::string::npos)
    lines += "\n" + reason;
  return lines;
}

std::string withOperationResult(std::string text, const nlohmann::json& operationResult) {
  // Text that already ends in a newline gets one more, other text gets two, so a single blank line
  // separates the two parts: "a\n" and "a" both become "a\n\n" plus the result.
  const std::string lines = operationResultLines(operationResult);
  if (lines.empty()) return text;
  return text + (text.ends_with('\n') ? "\n" : "\n\n") + lines;
}

std::string engineSummaryText(const nlohmann::json& stats, const std::string& presentLine,
                              const nlohmann::json& operationResult) {
  using progress_detail::textOf;
  using namespace progress_fields;
  // The times in the desktop's own date and clock; a text of another form as the daemon wrote it.
  const std::string started = textOf(stats, "startTime"), ended = textOf(stats, "endTime");
  const std::string shownStart = widgets::LocaleTimes::shown(started);
  // An unchanged return means the start time was not converted, and it is then shown in capitals.
  std::string text = platform::format("Start Time: %@ \n", shownStart == started ? upper(started) : shownStart);
  text += platform::format("End  Time: %@ \n\n", widgets::LocaleTimes::shown(ended));
  text += platform::format("Files considered for backup: %lld \n", countOf(stats, "fileCountConsideredForEngine"));
  text += presentLine;
  text += platform::format("Files backed up now: %lld, Size: %@ ", countOf(stats, "fileCountSuccessForEngine"),
                           DKUtility::formatedFileSizeAsString(bytesOf(stats, "totalBackedUpFileSizeForEngine")));
  text += "\n";
  if (const long long failed = countOf(stats, "fileCountFailureForEngine"); failed != 0)
    text += platform::format("Files failed to backup: %lld", failed);
  if (!operationResultLines(operationResult).empty()) {
    // The result's words hold the error text when there is one.
    text = withOperationResult(std::move(text), operationResult);
  } else if (has(stats, "errorString")) {
    // The error may bring its own leading newline; one is added when it does not, so it starts on
    // a new line even after the failed count, which ends without one.
    const std::string error = textOf(stats, "errorString");
    if (!error.starts_with('\n')) text += "\n";
    text += error;
  }
  if (isTrue(member(stats, "DidFailureCountMismatchOccur")))
    text += "\nSome files / folders could not be backed up due to an unexpected error.";
  return text;
}

bool summaryForProfile(const nlohmann::json& message, const std::string& loggedInProfile) {
  using namespace progress_fields;
  // Both conditions must hold: another profile's message is refused even when it asks for the
  // summary.
  return progress_detail::textOf(message, "profileName") == loggedInProfile &&
         isTrue(member(member(message, "operationData"), "shouldShowDisplaySummary"));
}

}  // namespace velmor::app
