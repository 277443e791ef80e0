/*
 * Composes the texts of the details log, the session report and the summary from plain argument
 * structs, without writing them anywhere. fileCountInfo turns the counters and the flags in
 * extraData into two texts, the counts and the notes; summary, detailsLogTail and sessionReportEnd
 * take texts under the same names and place them in their own layouts. Headers open a log or
 * report, while the tail and the report end close it with a rule. The two rules are the only data
 * kept between calls.
 */
#include "daemon/engine/OperationLogTexts.h"

#include <algorithm>
#include <cctype>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/engine/OperationCompletionStatus.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace log_texts_detail {

std::string lowered(std::string text) {
  // Works on the by-value copy, so the caller's text is left alone; the unsigned char parameter
  // keeps std::tolower defined for non-ASCII bytes.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The pattern must not be empty: an empty one is found at every position and the loop would not
// end.
std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Continues behind the inserted text. Without this step a replacement that contains the
    // pattern, such as "Files already present*" for "Files already present", would be found again
    // forever.
    at += to.size();
  }
  return text;
}

}  // namespace log_texts_detail

const std::string& OperationLogTexts::reportRule() {
  // The parentheses matter: braces would pick the initializer-list constructor and make a text of
  // two characters instead of 71 dashes. The static is built on the first call, so returning a
  // reference to it is sound.
  static const std::string rule(71, '-');
  return rule;
}

const std::string& OperationLogTexts::tailRule() {
  static const std::string rule = "\n " + std::string(50, '-') + "\n";
  return rule;
}

std::string OperationLogTexts::detailsLogHeader(const Header& h) {
  std::string text = platform::format("%@ (%@)", h.version, h.releaseDate);
  text += platform::format("\nUsername: %@", h.userName);
  // Label and data set are joined on and not passed through the format, so they appear exactly as
  // given, line breaks of the set included.
  text += "\n\nOperation type: " + h.label;
  text += platform::format("\n%@", h.computerName);
  text += platform::format("\n%@ location: '%@' \n \n", h.detailName, h.opLocation);
  text += platform::format("%@ set content:\n", h.detailName) + h.dataSetcontent;
  text += platform::format("\n\nStart time: %@", h.startTime);
  // Ends the header's last line, so the first progress line collected by OperationDetailsLog
  // starts on a line of its own.
  text += "\n";
  return text;
}

std::string OperationLogTexts::sessionReportStatus(const Header& h) {
  // The seven arguments fill the placeholders strictly in order, with the rule as first and last,
  // so a change to the layout must move both together. The user name is percent-escaped here,
  // while detailsLogHeader writes it as it is.
  return platform::format(
      "\nStatus Report:\n%@\n\nRef : Username - %@\n%@\n%@\n%@\n%@\n\n%@\n\nComplete Log:\n", reportRule(),
      stringByAddingRFC3875PercentEscapesUsingEncodingForKey(h.userName),
      platform::format("%@ (%@)", h.version, h.releaseDate), h.computerName,
      platform::format("%@ location: %@", h.detailName, h.opLocation), "Operation type:" + h.label,
      reportRule());
}

std::string OperationLogTexts::sessionReportSetContent(bool restore, std::string_view dataSetcontent) {
  return platform::format(restore ? "Restore set content:\n%@\n%@" : "Backup set content:\n%@\n%@",
                          dataSetcontent, reportRule());
}

OperationLogTexts::CountTexts OperationLogTexts::fileCountInfo(const Counts& c) {
  using Model = VelmorOperationDataModel;
  // The presence of a key is the signal; its value is not looked at.
  const auto has = [&](const char* key) { return c.extraData.count(key) != 0; };
  const auto& stats = c.stats;
  CountTexts out;
  out.fileCountInfoStr +=
      platform::format("\nFiles considered for %@: %llu", log_texts_detail::lowered(c.operationTypeName),
                       stats.fileCountConsideredForEngine());
  out.fileCountInfoStr += platform::format("\nFiles already present in your %@: %llu", c.locationType,
                                           stats.fileCountSyncForEngine());
  // opName arrives in mixed case ("backed up", "Restored") and is lowered to fit the middle of the
  // line, as in "Files restored now: 3".
  out.fileCountInfoStr +=
      platform::format("\nFiles %@ now: %llu  Size: %@", log_texts_detail::lowered(c.opName),
                       stats.fileCountSuccessForEngine(),
                       DKUtility::formatedFileSizeAsString(stats.totalBackedUpSizeConsideredForEngine()));
  // The failure line is left out at zero, unlike the three counts above, which are printed even
  // then.
  if (stats.fileCountFailureForEngine() != 0)
    out.fileCountInfoStr +=
        platform::format(c.isRestore ? "\nFiles failed to restore: %lld" : "\nFiles failed to backup: %lld",
                         stats.fileCountFailureForEngine());

  // The flag comes from OperationCountCorrections, which raises it when the considered count and
  // the sum of the others differ.
  if (stats.didFailureCountMismatchOccur())
    out.opExtraData += std::string(unexpectedErrorText(c.isRestore)) + "\n\n";
  // With denied folders recorded as well, this note is left out; it appears when files alone were
  // denied.
  if (has(Model::kPermissionDeniedBackupsetFiles) && !has(Model::kPermissionDeniedBackupsetFolders))
    out.opExtraData += "Some files / folders could not be backed up due to missing permissions. " +
                       OperationCompletionStatus::permissionRemedy(c.profileName) + "\n\n";
  if (has(Model::kExcludeDuringEnumeration) && c.isBackup) out.opExtraData += excludedNote(c.applicationName);
  if (has(Model::kEjectedDriveDuringEnumeration))
    out.opExtraData += platform::format(
        "\n\nNOTE:  Files / folders may not be considered for %@ if the selected drives are "
        "disconnected.",
        log_texts_detail::lowered(c.operationTypeName));
  if (c.serverType == 0 && stats.fileCountSyncForEngine() != 0 && c.isOnlineBackup) {
    // Edits the text already built, so it must come after the count line was added: "Files already
    // present in your account: 4" becomes "Files already present* in your account: 4", and the
    // star leads to the note below. Without synced files there is no star and no note.
    out.fileCountInfoStr = log_texts_detail::replacedAll(out.fileCountInfoStr, "Files already present",
                                                         "Files already present*");
    out.opExtraData +=
        "\n\n* If files are in Trash, they may be restored directly to the account if the files match your "
        "backup set items during backup. These files will be included in the 'Files already present' count.";
  }
  if (c.status == OperationCompletionStatus::kMostlySuccess)
    out.opExtraData +=
        "\n\nNOTE: Success* denotes 'mostly success' or 'majority of files are successfully backed up'.";
  return out;
}

std::string OperationLogTexts::excludedNote(std::string_view applicationName) {
  return platform::format(
      "Some of the files/folders selected for backup may have been excluded from the operation. To view "
      "excluded files / folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab "
      "in "
      "%@ application.",
      applicationName);
}

const char* OperationLogTexts::unexpectedErrorText(bool restore) {
  return restore ? "Some files / folders could not be restored due to an unexpected error."
                 : "Some files / folders could not be backed up due to an unexpected error.";
}

std::string OperationLogTexts::errorText(std::string_view description, bool operationFailed,
                                         std::string_view detailName) {
  // No description gives an empty text even for a failed operation, which lets summary and
  // detailsLogTail leave the error part out with a simple empty test. Otherwise a failed "Local
  // backup" begins with "Unable to perform the local backup operation." on its own line.
  if (description.empty()) return "";
  std::string text;
  if (operationFailed)
    text = platform::format("Unable to perform the %@ operation.\n",
                            log_texts_detail::lowered(std::string(detailName)));
  text += description;
  return text;
}

std::string OperationLogTexts::summary(const Summary& s, std::string* beforeNotes) {
  std::string text = platform::format("Start time: %@\n", s.startTime);
  text += platform::format("End time: %@\n", s.endTime);
  text += s.fileCountInfoStr;
  // A cancellation of type 1 is explained by the cut-off time and the final status is not printed;
  // all other endings print finalStatusStr.
  if (s.cancellationType == 1) {
    text += platform::format(
        "\n\n%@ operation cancelled %@\n\n", s.detailName,
        platform::format(
            "due to cut off time (%@) set by you. Click here to edit the cut-off time.\nSome files "
            "selected for backup may not have been backed up.",
            s.cutOffTime));
  } else {
    text += platform::format("\n\n%@\n\n", s.finalStatusStr);
  }
  if (!s.errorStr.empty()) text += s.errorStr + "\n";
  // The copy must be taken before the notes are added, since it hands the caller the same summary
  // without opExtraData. A null pointer means the caller does not want it.
  if (beforeNotes) *beforeNotes = text;
  text += platform::format("\n%@\n", s.opExtraData);
  return text;
}

std::string OperationLogTexts::detailsLogTail(const Tail& t) {
  std::string text = platform::format("\nEnd time: %@", t.endTime);
  text += platform::format("\n\n%@\n\n", t.finalStatusStr);
  // The notes enter the tail when there was a mismatch; without one, opExtraData is not written
  // here.
  if (t.failureCountMismatch) text += platform::format("\n%@\n\n", t.opExtraData);
  // The unexpected-error text is already in the notes of a mismatch.
  if (!t.errorStr.empty() &&
      !DKUtility::isStringContainsKeyStringCaseInsesitive(t.errorStr, "unexpected error"))
    text += platform::format("\n%@\n", t.errorStr);
  if (t.bandwidthThrottleValue)
    text += platform::format("Bandwidth throttle value: %@", *t.bandwidthThrottleValue);
  // Starts with its own line break because the throttle text before it ends without one.
  if (t.powerOff) text += "\nYou have selected full power shutdown option, now Mac is shutting down.";
  if (t.fileCountInfoStr) text += "\n" + *t.fileCountInfoStr;
  if (!t.scheduleEmailLogString.empty()) text += "\n\n" + t.scheduleEmailLogString;
  text += tailRule();
  return text;
}

// Each element is one piece of the report, and some hold several lines. Optional parts that are
// absent add no element, so no blank pieces arise.
std::vector<std::string> OperationLogTexts::sessionReportEnd(const ReportEnd& e) {
  std::vector<std::string> lines;
  // Blank lines are squeezed in one pass, pair by pair: two line breaks become one, but four
  // become two.
  if (!e.opExtraData.empty()) lines.push_back(log_texts_detail::replacedAll(e.opExtraData, "\n\n", "\n"));
  if (e.bandwidthThrottleValue)
    lines.push_back(platform::format("Bandwidth throttle value: %@", *e.bandwidthThrottleValue));
  lines.push_back(reportRule());
  // For these accounts the summary is part of the report itself, closed by a second rule. Final
  // status and error text follow each other with nothing between them, so any separation has to be
  // in the texts.
  if (e.storageServiceAccount) {
    lines.push_back(platform::format("\nSummary\n\nStart time: %@\nEnd time: %@\n\n%@\n\n%@%@", e.startTime,
                                     e.endTime, e.fileCountInfoStr, e.finalStatusStr, e.errorStr));
    lines.push_back(reportRule());
  }
  return lines;
}

}  // namespace velmor::daemon
