// Sorts the storage utility's error text into error records (critical, retryable, skip, failure) by fixed
// substrings, one block of text (one read of the error file) at a time, and hands each record to a sink.
// The engine's classifier and the universal one follow these same rules; what differs between them is the
// small options value below. Owned by one engine run or search; classify() runs on its owner's thread, the
// stop flag may be set from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"

namespace velmor {

// What sets the engine's classifier apart from the universal one.
struct ErrorClassificationOptions {
  // A nonzero exit status of the utility makes a block retryable when it names no failure.
  bool exitStatusMakesRetryable = false;
  // A block that mentions "operation not permitted" is counted through the sink.
  bool countsOperationNotPermitted = false;
  // "timeout in data send/receive" is one more retry text.
  bool dataTimeoutIsRetryable = false;
  // Trace lines go to the sink.
  bool traces = false;
  // A non-regular file of a storage-service account (type 0) keeps the quoted name of its line; otherwise
  // the bare path names it.
  bool nonRegularNameByAccountType = false;

  static ErrorClassificationOptions engine();
  static ErrorClassificationOptions universal();
};

// The facts of the run that a block is read in.
struct ErrorTextContext {
  // The utility's exit status; 0 while it runs.
  int exitStatus = 0;
  // Whether missing files and paths count as failures rather than skips.
  bool notifySpecialFailureState = false;
  // 0 storage-service account without dedup, 2 dedup account, 3 rsync account.
  int accountType = 0;
  // The operation's trace name ("OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore").
  std::string_view operationName;
};

// Where records go, and the few outside facts the rules need. The file facts concern paths named in the
// utility's text; a root process answers them with the run's user's rights.
class ErrorClassificationSink {
 public:
  virtual ~ErrorClassificationSink() = default;
  virtual void deliver(const VelmorOperationErrorDataModel& model) = 0;
  virtual void trace(std::string_view line) { (void)line; }
  virtual void operationNotPermittedSeen() {}
  virtual bool isExistingDirectory(const std::string& path);
  // Present size of a file; nullopt when there is none.
  virtual std::optional<std::uint64_t> fileSizeOnDisk(const std::string& path);
  // The session-log time of now.
  virtual std::string sessionLogTime();
};

class ErrorTextClassifier {
 public:
  explicit ErrorTextClassifier(ErrorClassificationOptions options);

  // Classifies one block of error text; nothing once the stop flag is set.
  void classify(std::string_view text, const ErrorTextContext& context, ErrorClassificationSink& sink);

  // The block record: reused for every block, keeping its failure type from block to block.
  const VelmorOperationErrorDataModel& errorModel() const { return errorModel_; }
  // A fresh block record.
  void resetParserController() { errorModel_ = VelmorOperationErrorDataModel(); }

  void setShouldStopParsing(bool stop) { shouldStopParsing_.store(stop); }
  bool shouldStopParsing() const { return shouldStopParsing_.load(); }

  const ErrorClassificationOptions& options() const { return options_; }

 private:
  // A reason and the file it concerns.
  using ReasonAndFile = std::pair<std::string, std::string>;
  // The text before "vdzts error: some files could not be transferred" when the text speaks of files that
  // could not be transferred; else the whole text.
  static std::string_view filterSkipMessageString(std::string_view text);
  bool containRetryErrors(std::string_view text) const;
  static bool containFailureSkipErrors(std::string_view text);
  // The text between the first "[" and the last "]" after it; after a leading "SFERROR" the rest.
  static std::optional<std::string> pathvalueForError(std::string_view line);
  // The path of a "skipping non-regular file" line without its quotes; any other line as it is.
  static std::string getFileNameFromSkippingError(std::string_view line);
  std::vector<ReasonAndFile> errorDictionary(std::string_view line, const ErrorTextContext& context,
                                             ErrorClassificationSink& sink) const;
  static std::string updateErrorFileData(const ReasonAndFile& pair, ErrorClassificationSink& sink);
  bool parseKnownErrorString(std::string_view text, const ErrorTextContext& context,
                             ErrorClassificationSink& sink) const;
  bool parseFailureSkipErrorsAndUpdateErrorLogs(std::string_view line, const ErrorTextContext& context,
                                                ErrorClassificationSink& sink) const;
  void traceStep(ErrorClassificationSink& sink, const ErrorTextContext& context, std::string_view text) const;

  const ErrorClassificationOptions options_;
  VelmorOperationErrorDataModel errorModel_;
  std::atomic<bool> shouldStopParsing_{false};
};

}  // namespace velmor
