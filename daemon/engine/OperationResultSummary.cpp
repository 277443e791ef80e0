/*
 * Turns the decided result of an operation into the words and the JSON object that clients show.
 * The explanation is chosen by precedence: an error text wins outright, then a failure collects
 * the decision's reason and a sentence on failed or missing files, and a general sentence fills in
 * when nothing else was found. The helpers cut the utility's per-file error lines down to a name
 * and a short reason.
 */
#include "daemon/engine/OperationResultSummary.h"

#include "daemon/engine/OperationLogTexts.h"
#include "daemon/engine/VelmorOperationDataModel.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace result_summary_detail {

// A per-file reason is the utility's text: a message keeps it to a readable length.
constexpr std::size_t kMaxReasonWords = 300;

// Text made only of blanks gives an empty string, which the callers treat as no text at all.
std::string trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "";
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// "Error Info: [<time>] <path> Reason : <words>" gives the words; a description without a reason is kept.
std::string reasonWords(const std::string& description) {
  std::string words = description;
  // The last "Reason" is taken because the path before it may contain the word too. In
  // "/a/Reason.txt Reason : denied" the search finds the second one, skips its six letters and
  // then the blanks and colon, and keeps "denied". When nothing follows the word, the whole
  // description stays.
  if (const std::size_t at = description.rfind("Reason"); at != std::string::npos) {
    const std::size_t start = description.find_first_not_of(" :", at + 6);
    if (start != std::string::npos) words = description.substr(start);
  }
  words = trimmed(words);
  if (words.size() > kMaxReasonWords) words = words.substr(0, kMaxReasonWords) + "...";
  return words;
}

// A name as the error lines give it, without the brackets or quotes around it.
std::string plainName(const std::string& name) {
  // The length check keeps a lone bracket or quote from counting as both ends of a pair; one
  // surrounding pair is removed, not nested ones.
  if (name.size() >= 2 && ((name.front() == '[' && name.back() == ']') || (name.front() == '"' && name.back() == '"')))
    return name.substr(1, name.size() - 2);
  return name;
}

std::string failedFilesSentence(const OperationResultSummary::Inputs& in) {
  const std::uint64_t failed = in.stats.fileCountFailureForEngine();
  const std::uint64_t considered = in.stats.fileCountConsideredForEngine();
  const char* done = in.restore ? "restored" : "backed up";
  // The total is named only when it is at least the failed count, which avoids a sentence like "5
  // of 3 files". With 2 failed and 10 considered the text is "2 of 10 files could not be backed
  // up."
  std::string text =
      considered >= failed
          ? platform::format("%llu of %llu files could not be %@.", failed, considered, std::string(done))
          : platform::format("%llu files could not be %@.", failed, std::string(done));
  if (in.firstFailedFile) {
    const std::string name = plainName(in.firstFailedFile->name);
    const std::string words = reasonWords(in.firstFailedFile->description);
    if (!name.empty() && !words.empty())
      text += platform::format(" First: %@ (%@).", name, words);
    else if (!words.empty())
      text += platform::format(" First: %@.", words);
  }
  return text;
}

}  // namespace result_summary_detail

std::string OperationResultSummary::reason(const Inputs& in) {
  using namespace result_summary_detail;
  // This comes before the status check, so an operation that did not fail still gets a reason when
  // it has an error text.
  if (const std::string error = trimmed(in.errorStr); !error.empty()) return error;
  if (in.result.status != OperationCompletionStatus::kFailure) return "";
  std::string text = in.result.reason;
  const auto add = [&text](const std::string& sentence) { text += (text.empty() ? "" : " ") + sentence; };
  if (in.stats.fileCountFailureForEngine() != 0) {
    add(failedFilesSentence(in));
  } else if (in.stats.fileCountConsideredForEngine() == 0 && text.empty()) {
    // Reached only when no file failed, none was considered and the decision gave no reason of its
    // own.
    add(in.restore ? "No file was found to restore." : "No file of the backup set was found to back up.");
    if (!in.restore && in.extraData.count(VelmorOperationDataModel::kExcludeDuringEnumeration) != 0)
      add(OperationLogTexts::excludedNote(in.applicationName));
  }
  // Makes sure that a failure never ends up without words.
  if (text.empty()) add(in.restore ? "The restore did not complete." : "The backup did not complete.");
  return text;
}

nlohmann::json OperationResultSummary::toJson(const Inputs& in) {
  nlohmann::json result = {{"status", in.result.status},
                           {"statusCode", in.result.statusCode},
                           {"resultText", result_summary_detail::trimmed(in.result.finalStatusStr)}};
  if (const std::string why = reason(in); !why.empty()) result["reason"] = why;
  return result;
}

}  // namespace velmor::daemon
