/*
 * Turns one block of the utility's error text into records for a sink. classify() tries its stages
 * in a fixed order (critical text, network text, known lines, retry texts, plain failure), and the
 * first stage that settles the block ends it. Block-level records go out through the one reused
 * errorModel_, while the line stage fills a fresh model per line, so one block can deliver several
 * records. The stop flag is looked at before a block and again before each of its lines. Matching
 * is by substring, with letter case ignored in some tests and not in others, so changing a helper
 * changes which stage claims a text.
 */
#include "common/apphelpers/ErrorTextClassifier.h"

#include <sys/stat.h>

#include <initializer_list>

#include "common/foundation/DKUtilityFiles.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilityListings.h"

namespace velmor {

namespace detail_classifier {

bool contains(std::string_view text, std::string_view key) {
  return DKUtility::isStringContainsKeyString(text, key);
}

bool containsAnyCase(std::string_view text, std::string_view key) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, key);
}

bool containsAnyCaseAnyOf(std::string_view text, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (containsAnyCase(text, key)) return true;
  }
  return false;
}

// Case-sensitive. substr clamps its count, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Pieces between the separators, empty ones included; one piece when the separator does not occur.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  // The separator must not be empty: it would be found at `start` again and again and the loop
  // would not advance.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) break;
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  // The rest is added even when empty, so the result has at least one piece and callers may read
  // parts[0] unchecked. "a, :b" split at ", :" gives "a" and "b".
  parts.push_back(text.substr(start));
  return parts;
}

// Only the ends are trimmed. Inner line feeds must stay, because parseKnownErrorString splits the
// block at them.
std::string_view trimLineEnds(std::string_view text) {
  const auto isLineEnd = [](char c) { return c == '\n' || c == '\r'; };
  while (!text.empty() && isLineEnd(text.front())) text.remove_prefix(1);
  while (!text.empty() && isLineEnd(text.back())) text.remove_suffix(1);
  return text;
}

// Works on ASCII letters alone, so the locale plays no part and the bytes of multi-byte characters
// pass unchanged.
std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

constexpr std::string_view kSameNameAsFolder = "A file name with the same directory name already exists";
// The space at the end belongs to the prefix: what follows it must start at the opening quote,
// which getFileNameFromSkippingError cuts off by position.
constexpr std::string_view kNonRegularPrefix = "skipping non-regular file ";

}  // namespace detail_classifier

// dataTimeoutIsRetryable stays false here, so that text alone does not cause a retry; with a
// nonzero exit status the block can still become retryable.
ErrorClassificationOptions ErrorClassificationOptions::engine() {
  ErrorClassificationOptions options;
  options.exitStatusMakesRetryable = true;
  options.countsOperationNotPermitted = true;
  options.traces = true;
  options.nonRegularNameByAccountType = true;
  return options;
}

// The exit status is left out of account here, so a retry rests on the text alone.
ErrorClassificationOptions ErrorClassificationOptions::universal() {
  ErrorClassificationOptions options;
  options.dataTimeoutIsRetryable = true;
  return options;
}

bool ErrorClassificationSink::isExistingDirectory(const std::string& path) {
  return DKUtility::isDirectory(path);
}

// stat follows symbolic links, so the size is that of the target. Any failure of stat gives
// nullopt, not just a missing file.
std::optional<std::uint64_t> ErrorClassificationSink::fileSizeOnDisk(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::string ErrorClassificationSink::sessionLogTime() { return DKUtility::getSessionLogTime(); }

ErrorTextClassifier::ErrorTextClassifier(ErrorClassificationOptions options) : options_(options) {}

// Prefixes the operation's name, as in "[OnlineBackup] Found critical error , exit".
void ErrorTextClassifier::traceStep(ErrorClassificationSink& sink, const ErrorTextContext& context,
                                    std::string_view text) const {
  if (!options_.traces) return;
  std::string line = "[";
  line.append(context.operationName).append("] ").append(text);
  sink.trace(line);
}

void ErrorTextClassifier::classify(std::string_view text, const ErrorTextContext& context,
                                   ErrorClassificationSink& sink) {
  using namespace detail_classifier;
  const std::string_view trimmed = trimLineEnds(text);
  if (trimmed.empty() || shouldStopParsing()) return;

  // The record still holds the previous block's values. Without clearing the code, an earlier
  // critical error would make the test below succeed for this block too.
  errorModel_.setErrorDescription({});
  errorModel_.setErrorCode(VelmorOperationErrorDataModel::kNoCode);
  // Runs on the text before the summary is cut off, so a critical message inside or after the
  // summary is still found. A code other than kNoCode afterwards is the sign of a match.
  errorModel_.erroCodeAndDescriptionForCriticalError(trimmed);
  if (errorModel_.errorCode() != VelmorOperationErrorDataModel::kNoCode) {
    errorModel_.setFailureType(OperationFailureType::critical);
    sink.deliver(errorModel_);
    traceStep(sink, context, "Found critical error , exit");
    return;
  }

  // From here on the tests see only what precedes the summary. Otherwise its "vdzts error" would
  // match the retry texts and colour the whole block.
  const std::string_view cut = filterSkipMessageString(trimmed);
  // Nothing came before the summary of untransferred files: the lines that named them were read earlier.
  if (cut.empty()) return;

  // Only counts; the block goes on through the later stages, where the same words also make a line
  // known.
  if (options_.countsOperationNotPermitted && containsAnyCase(cut, "operation not permitted")) {
    sink.operationNotPermittedSeen();
  }

  // Stands before the line stage, so a block that mentions a network failure gives one retryable
  // record and its lines get none of their own.
  if (containsAnyCaseAnyOf(
          cut, {"Network is unreachable", "io timeout after", "Operation timed out", "Network is down"})) {
    errorModel_.errorDescriptionForNetworkErros(cut);
    errorModel_.setFailureType(OperationFailureType::retryable);
    sink.deliver(errorModel_);
    traceStep(sink, context, "Found network error , retry");
    return;
  }

  // True means that at least one line was recognised, and the line records have already gone to
  // the sink. A block record on top would report the same trouble twice.
  if (parseKnownErrorString(cut, context, sink)) return;

  // With the engine's options and exit status 23, even a block without a retry text counts as
  // retryable here; with status 0 the text must hold one.
  const bool retry =
      (options_.exitStatusMakesRetryable && context.exitStatus != 0) || containRetryErrors(cut);
  // Texts that name a file's own failure outrank the retry signs: such a block falls through to
  // the failure record at the end.
  if (retry && !containFailureSkipErrors(cut)) {
    // These two messages end the block without a record. The second can still be present when it
    // lacks the exact "vdzts error: " lead that filterSkipMessageString cuts at.
    if (contains(cut, "failed verification -- update") ||
        contains(cut, "some files could not be transferred")) {
      return;
    }
    errorModel_.setFailureType(OperationFailureType::retryable);
    sink.deliver(errorModel_);
    traceStep(sink, context, "Found  error: " + std::string(cut) + " , retry");
    return;
  }

  // Whatever no earlier stage claimed becomes a failure with its own text as the description.
  errorModel_.setErrorDescription(std::string(cut));
  errorModel_.setFailureType(OperationFailureType::failure);
  sink.deliver(errorModel_);
  traceStep(sink, context, "Failure Case error: " + std::string(cut) + " ");
}

std::string_view ErrorTextClassifier::filterSkipMessageString(std::string_view text) {
  using namespace detail_classifier;
  // The test ignores letter case but the cut below needs the exact phrase, so a summary spelled
  // differently comes back whole. "a\nvdzts error: some files could not be transferred" gives
  // "a\n", line feed included.
  if (!containsAnyCase(text, "some files could not be transferred")) return text;
  const std::size_t at = text.find("vdzts error: some files could not be transferred");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

bool ErrorTextClassifier::containRetryErrors(std::string_view text) const {
  using namespace detail_classifier;
  // Compared with letter case. "vdzts error" is the broadest entry: it matches any block that
  // carries the utility's own error lead, which is why classify also asks
  // containFailureSkipErrors.
  static constexpr std::string_view kRetryTexts[] = {
      "vdzts error",
      "Operation timed out",
      "nodename nor servname provided, or not known",
      "hostname nor servname provided, or not known",
      "failed to connect",
      "connection refused",
      "software caused connection abort",
  };
  for (const std::string_view key : kRetryTexts) {
    if (contains(text, key)) return true;
  }
  return options_.dataTimeoutIsRetryable && contains(text, "timeout in data send/receive");
}

// Texts that keep a block from being retried. Only "file name too long" is matched in any letter
// case.
bool ErrorTextClassifier::containFailureSkipErrors(std::string_view text) {
  using namespace detail_classifier;
  return contains(text, "No such file or directory") || containsAnyCase(text, "file name too long") ||
         contains(text, "SFERROR") || contains(text, "IOERROR") || contains(text, "mkstemp") ||
         contains(text, "Directory not empty") || contains(text, kSameNameAsFolder);
}

// Judges the block line by line. The result tells whether any line was known, not whether records
// were delivered: an unknown line is delivered too and leaves the result false.
bool ErrorTextClassifier::parseKnownErrorString(std::string_view text, const ErrorTextContext& context,
                                                ErrorClassificationSink& sink) const {
  using namespace detail_classifier;
  bool known = false;
  for (const std::string_view line : split(text, "\n")) {
    if (shouldStopParsing()) break;
    // A blank line (the end of a block that ends with a line feed) says nothing.
    if (line.empty()) continue;
    // Counts as known but gives no record, so a block of such lines alone ends quietly in
    // classify.
    if (containsAnyCase(line, "vdzts:(Directory) A file name with the same directory name already exists")) {
      known = true;
      continue;
    }
    // When the path named is an existing directory, the line is passed over: no record, and it
    // does not make the block known.
    if (containsAnyCase(line, "file name too long")) {
      const std::optional<std::string> path = pathvalueForError(line);
      if (path && sink.isExistingDirectory(*path)) continue;
    }
    // Called before the condition and not inside it, because the call delivers the line's record.
    // It must run once for each line that gets here, whatever the other tests say.
    const bool listed = parseFailureSkipErrorsAndUpdateErrorLogs(line, context, sink);
    // The phrases repeated here make a line known even when the call returned false. "Permission
    // denied" is such a case: its record came from the model's own texts.
    if (listed ||
        containsAnyCaseAnyOf(line, {"file name too long", "No such file or directory", "Path not Found",
                                    "not a file", "Permission denied", "operation not permitted"}) ||
        (containsAnyCase(line, "write failed on") && containsAnyCase(line, "vdzts")) ||
        (containsAnyCase(line, "vdzts error") && containsAnyCase(line, "error in file IO")) ||
        (containsAnyCase(line, "ERROR:") && containsAnyCase(line, "out of memory"))) {
      known = true;
    }
  }
  return known;
}

// Delivers exactly one record per call. True means the line matched the list of file failures
// below; false means its description was left to the model.
bool ErrorTextClassifier::parseFailureSkipErrorsAndUpdateErrorLogs(std::string_view line,
                                                                   const ErrorTextContext& context,
                                                                   ErrorClassificationSink& sink) const {
  using namespace detail_classifier;
  VelmorOperationErrorDataModel model;
  if (!containsAnyCaseAnyOf(
          line, {"SFERROR", "IOERROR", "mkstemp", "Directory not empty", "error in file write",
                 kSameNameAsFolder, "file name too long", "delete_file: rmdir", "No such file or directory",
                 "Path not Found", "skipping non-regular"})) {
    model.errorDescriptionForKnownErrors(line);
    sink.deliver(model);
    return false;
  }
  const std::vector<ReasonAndFile> list = errorDictionary(line, context, sink);
  // The formatted description is used only for a single pair. A line with both "file name too
  // long" and "No such file or directory" yields two pairs, so the raw line becomes the
  // description and the last pair gives the file name.
  if (list.size() == 1) model.setErrorDescription(updateErrorFileData(list.front(), sink));
  if (!list.empty()) model.setErrorFileName(list.back().second);
  if (model.errorDescription().empty()) model.setErrorDescription(std::string(line));
  model.setFailureType(OperationFailureType::failure);
  // "Path not Found" is tested first and wins when both texts occur. On its own it gives no pair,
  // so its description is the line itself.
  if (containsAnyCase(line, "Path not Found")) {
    model.setErrorCode(VelmorOperationErrorDataModel::kPathNotFoundCode);
  } else if (containsAnyCase(line, "No such file or directory")) {
    model.setErrorCode(VelmorOperationErrorDataModel::kFileMissingCode);
  }
  // Only the two missing cases above set a code, so only they can turn from failure to skip, and
  // they do so unless the run asked for them to count as failures.
  if (model.errorCode() != VelmorOperationErrorDataModel::kNoCode && !context.notifySpecialFailureState) {
    model.setFailureType(OperationFailureType::skip);
  }
  sink.deliver(model);
  return true;
}

std::optional<std::string> ErrorTextClassifier::pathvalueForError(std::string_view line) {
  using namespace detail_classifier;
  const std::size_t open = line.find('[');
  if (open != std::string_view::npos) {
    // Searching from the end lets a name contain brackets: "IOERROR [/a/b[1].txt]" gives
    // "/a/b[1].txt".
    const std::size_t close = line.rfind(']');
    if (close != std::string_view::npos && close > open) {
      return std::string(line.substr(open + 1, close - open - 1));
    }
  }
  // 7 is the length of "SFERROR"; a space after it stays in the path.
  if (startsWith(line, "SFERROR")) return std::string(line.substr(7));
  return std::nullopt;
}

std::string ErrorTextClassifier::getFileNameFromSkippingError(std::string_view line) {
  using namespace detail_classifier;
  if (!startsWith(line, kNonRegularPrefix)) return std::string(line);
  std::string_view name = line.substr(kNonRegularPrefix.size());
  // The quotes around the path.
  if (name.size() < 2) return {};
  // Drops one character at each end without looking at it. The size check above keeps size() - 2
  // from wrapping around; two quotes with nothing between them give an empty name.
  return std::string(name.substr(1, name.size() - 2));
}

// Collects pairs in two ways: one by splitting the line into path and reason, then one for each
// fixed reason the line matches. The caller depends on the number of pairs and on the last one, so
// the order of the additions matters.
std::vector<ErrorTextClassifier::ReasonAndFile> ErrorTextClassifier::errorDictionary(
    std::string_view line, const ErrorTextContext& context, ErrorClassificationSink& sink) const {
  using namespace detail_classifier;
  // Must stand at the start of the line, while the caller accepts it anywhere. A line with it
  // further in, and no other key, gives an empty list and is described by its raw text.
  const bool write = startsWith(line, "error in file write");
  const bool tooLong = containsAnyCase(line, "file name too long");
  const bool notEmpty =
      containsAnyCase(line, "Directory not empty") || containsAnyCase(line, "delete_file: rmdir");
  const bool sameName = containsAnyCase(line, kSameNameAsFolder);
  const bool missing = containsAnyCase(line, "No such file or directory");
  const bool nonRegular = containsAnyCase(line, "skipping non-regular");

  std::vector<ReasonAndFile> list;
  if (!startsWith(line, "IOERROR") && !startsWith(line, "SFERROR") && !write && !tooLong && !notEmpty &&
      !sameName && !missing && !nonRegular) {
    return list;
  }

  // Separators are tried from the most specific to the loosest, and a single piece means that one
  // did not occur. "IOERROR [/a/b], :disk full" splits at once and becomes the pair "Reason:disk
  // full" and "/a/b".
  std::vector<std::string_view> parts = split(line, ", :");
  if (parts.size() == 1) {
    if (contains(line, " (in dunmeer), Reason:")) {
      parts = split(line, " (in dunmeer), Reason:");
    } else if (write) {
      parts = split(line, "for");
    } else {
      parts = split(line, ", ");
    }
  }
  // Lines with one of these fixed reasons get their pair further down, so they are kept out here
  // to avoid a second pair for the same trouble.
  if (!tooLong && !notEmpty && !missing && !sameName && parts.size() >= 2) {
    // A write error names its reason first and its path second; in the other lines the path comes
    // first.
    const std::optional<std::string> path = pathvalueForError(write ? parts[1] : parts[0]);
    std::string reason(write ? parts[0] : parts[1]);
    if (!startsWith(reason, "Reason:")) reason.insert(0, "Reason:");
    if (path && !path->empty()) list.emplace_back(std::move(reason), *path);
  }

  const std::string fileName = DKUtility::getZtsOutFileName(line);
  const auto traceParsingFailure = [&](std::string_view suffix) {
    if (options_.traces && fileName.empty())
      sink.trace("File parsing failure for: " + std::string(line) + std::string(suffix));
  };
  // The only case with a second way to find the name. The others keep an empty file name when
  // getZtsOutFileName finds none.
  if (tooLong) {
    traceParsingFailure("  so trying special parsing");
    list.emplace_back("Reason: file name too long",
                      fileName.empty() ? DKUtility::getZtsOutSpecialFileName(line) : fileName);
  }
  if (notEmpty) {
    traceParsingFailure(" ");
    list.emplace_back("Reason: A directory name with the same file name already exists", fileName);
  }
  if (sameName)
    list.emplace_back("Reason: A file name with the same directory name already exists", fileName);
  if (missing) {
    traceParsingFailure(" ");
    list.emplace_back("Reason: File / Folder does not exist", fileName);
  }
  if (nonRegular) {
    // For account type 0 under the engine's options the name comes from getZtsOutFileName;
    // otherwise the quotes are stripped, and a line without the exact prefix serves as the name
    // whole.
    const bool quotedName = options_.nonRegularNameByAccountType && context.accountType == 0;
    list.emplace_back("Reason: skipping non-regular file",
                      quotedName ? fileName : getFileNameFromSkippingError(line));
  }
  return list;
}

std::string ErrorTextClassifier::updateErrorFileData(const ReasonAndFile& pair,
                                                     ErrorClassificationSink& sink) {
  using namespace detail_classifier;
  const auto& [reason, file] = pair;
  const std::string time = upperAscii(sink.sessionLogTime());
  // Matches the reason that errorDictionary built from a write line, "Reason:error in file write"
  // and what follows.
  if (containsAnyCase(reason, "error in file write")) {
    // The size is asked for now, when the record is made, so it may differ from the size at the
    // time of the write.
    return "[Error] [" + time + "] File: " + file + ", " + reason +
           "  File size: " + DKUtility::formatedFileSizeAsString(sink.fileSizeOnDisk(file)) +
           " Description: The destination drive format is of FAT32, so it can backup files only up to 4 GB "
           "in size.";
  }
  // Gives for example "Error Info: [time] /a/b Reason: file name too long".
  return "Error Info: [" + time + "] " + file + " " + reason;
}

}  // namespace velmor
