// The error text an older run's engine produces while it runs, read once a second: a wrong key or the quota
// running out is recorded (the quota stops both engines), account-level errors set the classes the run ends
// in, a critical error is told once, per-file errors are counted and each file's reason goes to the session
// log, and a transient failure marks the engine to run again. Online backups and local-disk backups or
// restores differ in a few rules, given by an options value. Runs on the main loop.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSLiveErrors {
 public:
  // Where the rules of online backups and of local-disk backups and restores differ.
  struct Options {
    bool online = false;
    bool restore = false;
  };
  // A file key (a path, or a bracketed or quoted stretch of the line) and its reason ("Reason: ...").
  using ReasonMap = std::map<std::string, std::string>;

  explicit ZTSLiveErrors(ZTSOperationManager& manager) : m_(manager) {}

  void getError(std::string_view text, int engine, const Options& options);

  // The reasons per file of a poll's text.
  static ReasonMap reasonMap(std::string_view raw);
  // The text before the utility's closing "some files could not be transferred" line.
  static std::string_view withoutTransferSummary(std::string_view trimmed);
  // Transient texts of a failed run (retried, not a file error).
  static bool hasNetworkMarker(std::string_view text);
  // Line-feed and carriage-return free at both ends.
  static std::string_view trimLines(std::string_view text);
  // The text between the first "[" and the last "]" after it; empty when either is missing.
  static std::string bracketed(std::string_view part);
  // The parts of a text split at a separator.
  static std::vector<std::string_view> splitAt(std::string_view text, std::string_view separator);
  // The text as a reason: "Reason:" in front unless it begins so.
  static std::string withReason(std::string_view text);
  // A reason that takes a file out of the considered counts instead of failing it; a name too long counts
  // so only when asked.
  static bool vanishedReason(std::string_view reason, bool longNames);

 private:
  void markRetry(int engine, std::string_view raw);
  void report(std::string_view raw, int engine, const Options& options);

  ZTSOperationManager& m_;
};

}  // namespace velmor::daemon
