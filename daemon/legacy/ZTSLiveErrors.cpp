/*
 * Sorts one poll of an engine's error text, from causes that settle the run to failures of single
 * files. getError records the cause in the manager's error state under counters_ and returns early
 * for the grave ones; what remains is either counted as failed files or marks the engine for a
 * retry. Both of those paths end in report, which tells the delegate one line per file, or one
 * general message when no file can be named. The static helpers only cut and compare text.
 */
#include "daemon/legacy/ZTSLiveErrors.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilityListings.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/LegacyErrorClassifier.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

bool has(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }
bool hasAnyCase(std::string_view text, std::string_view key) {
  return DKUtility::isStringContainsKeyStringCaseInsesitive(text, key);
}
bool startsWithKey(std::string_view text, std::string_view key) { return text.substr(0, key.size()) == key; }

constexpr std::string_view kTransferSummary = "vdzts error: some files could not be transferred";

}  // namespace

// Taking the first opening and the last closing bracket keeps brackets inside a name: "IOERROR
// [/a/[b].txt]" gives "/a/[b].txt". An empty pair gives an empty string, which callers treat as no
// path.
std::string ZTSLiveErrors::bracketed(std::string_view part) {
  if (part.size() < 2) return {};
  const auto open = part.substr(0, part.size() - 1).find('[');
  if (open == std::string_view::npos) return {};
  const auto close = part.rfind(']');
  if (close == std::string_view::npos || close <= open) return {};
  return std::string(part.substr(open + 1, close - open - 1));
}

// The parts are views into the text, so the text must outlive them. There is at least one part,
// and a separator at the end adds an empty one: "a,b," split at "," gives "a", "b" and "". The
// separator must not be empty, or start would never advance.
std::vector<std::string_view> ZTSLiveErrors::splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (auto at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    parts.push_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  parts.push_back(text.substr(start));
  return parts;
}

// No blank is added after the colon, because the text cut off at a separator usually brings its
// own: " Path not Found" becomes "Reason: Path not Found", the exact form vanishedReason compares
// with.
std::string ZTSLiveErrors::withReason(std::string_view text) {
  return startsWithKey(text, "Reason:") ? std::string(text) : "Reason:" + std::string(text);
}

// The first two reasons must match exactly. For the long name, equal length plus containment
// amounts to equality without regard to case.
bool ZTSLiveErrors::vanishedReason(std::string_view reason, bool longNames) {
  static constexpr std::string_view kLongName = "Reason: file name too long";
  return reason == "Reason: No such file or directory" || reason == "Reason: Path not Found" ||
         (longNames && reason.size() == kLongName.size() &&
          DKUtility::isStringContainsKeyStringCaseInsesitive(reason, kLongName));
}

std::string_view ZTSLiveErrors::trimLines(std::string_view text) {
  const auto first = text.find_first_not_of("\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of("\r\n") - first + 1);
}

std::string_view ZTSLiveErrors::withoutTransferSummary(std::string_view trimmed) {
  if (!has(trimmed, "some files could not be transferred")) return trimmed;
  return trimmed.substr(0, std::min(trimmed.find(kTransferSummary), trimmed.size()));
}

bool ZTSLiveErrors::hasNetworkMarker(std::string_view text) {
  for (const std::string_view marker : {"vdzts error:", "Operation timed out", "nodename nor servname provided, or not known",
                                        "failed to connect", "Connection refused"})
    if (has(text, marker)) return true;
  return false;
}

// The order of the tests matters: a line about a long name or a folder not empty gets its fixed
// reason even if it also begins with SFERROR. A later line for the same key replaces the earlier
// reason, and entries whose name came out empty are dropped at the end.
ZTSLiveErrors::ReasonMap ZTSLiveErrors::reasonMap(std::string_view raw) {
  ReasonMap map;
  for (const std::string_view line : splitAt(raw, "\n")) {
    if (hasAnyCase(line, "file name too long")) {
      map[DKUtility::getZtsOutFileName(line)] = "Reason: file name too long";
      continue;
    }
    if (has(line, "Directory not empty") && has(line, "delete_file: rmdir")) {
      map[DKUtility::getZtsOutFileName(line)] = "Reason: Directory not empty";
      continue;
    }
    if (!startsWithKey(line, "error in file write") && !startsWithKey(line, "IOERROR") && !startsWithKey(line, "SFERROR"))
      continue;
    // The separators are tried from the most specific to the plainest. "IOERROR [/a], Reason: Path
    // not Found" reaches the last one and splits into the bracketed path and its reason.
    auto parts = splitAt(line, ", :");
    if (parts.size() == 1)
      parts = has(line, " (in dunmeer), Reason:") ? splitAt(line, " (in dunmeer), Reason:") : splitAt(line, ", ");
    if (parts.size() < 2) continue;
    const std::string path = bracketed(parts[0]);
    if (!path.empty()) map[path] = withReason(parts[1]);
  }
  map.erase(std::string());
  return map;
}

void ZTSLiveErrors::markRetry(int engine, std::string_view raw) {
  {
    std::lock_guard lock(m_.counters_);
    m_.retryFlag_[engine - 1] = true;
  }
  EngineTrace::interactive(platform::format(engine == 1 ? "Engine one encountered an error  - (%@) "
                                                        : "Engine two encountered an error  - (%@) ",
                                            std::string(raw)),
                           engine == 1);
}

void ZTSLiveErrors::getError(std::string_view text, int engine, const Options& options) {
  // The copy owns the characters; trimmed and body are views into it for the rest of the method.
  const std::string raw(text);
  const std::string_view trimmed = trimLines(raw);
  if (trimmed.empty()) return;
  EngineTrace::interactive(raw, false);
  const int status = m_.engine(engine).terminationStatus();

  if (has(raw, "encryption verification failed")) {
    std::lock_guard lock(m_.counters_);
    m_.errors_.wrongKey = true;
    ++m_.failureCount_;
    return;
  }
  if (has(raw, "password mismatch")) {
    std::lock_guard lock(m_.counters_);
    m_.errors_.wrongPassword = true;
  }
  // This test stands before the one for a cancelled run, so the quota is recorded even after a
  // cancel. The lock is let go before the engines are stopped.
  if (has(raw, "some files could not be transferred due to quota over limit") || has(raw, "[skipped-over limit]")) {
    {
      std::lock_guard lock(m_.counters_);
      m_.errors_.quotaExceeded = true;
    }
    m_.engine(1).stopProcess();
    m_.engine(2).stopProcess();
    return;
  }
  if (m_.cancelled_.load()) return;

  ZTSErrorVocabulary::CriticalAnswer critical;
  {
    std::lock_guard lock(m_.counters_);
    critical = m_.vocabulary_.handleCritialErrors(trimmed);
  }
  if (critical.critical) {
    if (critical.report) m_.reportCritical(*critical.report);
    return;
  }
  {
    std::lock_guard lock(m_.counters_);
    // The first match wins and ends the method, so none of these texts is counted, retried or
    // reported. An unauthorized user in an online run passes on to the retry decision below.
    ZTSErrorState& s = m_.errors_;
    if (has(trimmed, "account is under maintenance")) return void(s.maintenance = true);
    if (has(trimmed, "account has been blocked")) return void(s.blocked = true);
    if (has(trimmed, "No space left on device") || has(trimmed, "not enough free space on device"))
      return void(s.spaceFull = true);
    if (!options.online && has(trimmed, "unauthorized user")) return void(s.unauthorized = true);
  }

  const std::string_view body = withoutTransferSummary(trimmed);
  bool retry = false;
  std::int32_t parsedFailures = 0;
  // These online texts skip the classifier, so a lost connection adds nothing to the failure count
  // and leads straight to a retry.
  if (options.online && (hasAnyCase(body, "Operation timed out") || hasAnyCase(body, "Network is unreachable") ||
                         hasAnyCase(body, "io timeout after") || hasAnyCase(body, "Network is down"))) {
    retry = true;
  } else {
    std::lock_guard lock(m_.counters_);
    const auto parsed = m_.vocabulary_.ParseERROR(body, options.online);
    m_.failureCount_ += parsed.failures;
    parsedFailures = parsed.failures;
    if (!parsed.found) {
      const bool fileError = has(body, "failed: No such file or directory") || hasAnyCase(body, "file name too long") ||
                             has(body, "SFERROR") || has(body, "IOERROR") || has(body, "mkstemp") ||
                             has(trimmed, "failed: Directory not empty");
      // With exit status 0, "Connection refused" still counts as transient through its marker,
      // while an unknown text without a marker is a failed file. A file error counts as failed
      // whatever the status. Only user types 0 and 2 are counted here; type 1 is counted further
      // down.
      if ((status == 0 && !hasNetworkMarker(body)) || fileError) {
        if (m_.userType_ == 0 || m_.userType_ == 2) ++m_.failureCount_;
      } else {
        // An unauthorized user in an online backup is not retried: the run ends with it.
        const bool unauthorized = options.online && has(body, "unauthorized user");
        if (unauthorized) m_.errors_.unauthorized = true;
        retry = !unauthorized && !body.empty() && !m_.errors_.maintenance &&
                !has(body, "failed verification -- update");
      }
    }
  }
  if (retry) {
    markRetry(engine, raw);
  } else if (m_.userType_ == 1) {
    // A dedup server account's failed files are to be sent again: their checksums are no longer considered.
    // Each failed file counts once, whether the classifier counted its line or it was newly marked.
    std::int32_t marked = 0;
    for (const std::string_view line : splitAt(raw, "\n"))
      if (const auto path = LegacyErrorClassifier::PathInBack(line); path && m_.markFailedDedupFile(*path)) ++marked;
    // With 2 failures parsed and 3 files newly marked, 1 is added and the total is 3; with 3
    // parsed and 2 marked, nothing is added.
    if (marked > parsedFailures) {
      std::lock_guard lock(m_.counters_);
      m_.failureCount_ += marked - parsedFailures;
    }
  }
  report(raw, engine, options);
}

void ZTSLiveErrors::report(std::string_view raw, int engine, const Options& options) {
  std::string message;
  ReasonMap reasons;
  std::int64_t network;
  {
    std::lock_guard lock(m_.counters_);
    // Online runs compare with the engine's own text, the others with the first slot for both
    // engines. A poll already contained there is not told again.
    const std::string& seen = options.online ? m_.engineErrorText_[engine - 1] : m_.engineErrorText_[0];
    if (seen.find(raw) != std::string::npos) return;
    if (!options.restore) reasons = reasonMap(raw);
    if (options.restore || reasons.empty()) message = m_.vocabulary_.getErrorDescription(raw);
    network = m_.errors_.networkErrorCount;
  }
  if (options.restore) {
    m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(message, std::nullopt); });
    return;
  }
  if (reasons.empty()) {
    if (network <= 1 && message != "Error: some files could not be transferred")
      m_.tellDelegate([&](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(message, std::nullopt); });
    return;
  }
  const std::string time = DKUtility::getSessionLogTime();
  std::string upper = time;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const auto& [key, reason] : reasons) {
    const std::string line = platform::format("Error Info: [%@] %@ %@", upper, key, reason);
    // The delegate is told before the lock is taken, so its call does not run under counters_. The
    // init capture is there because key is a structured binding.
    m_.tellDelegate([&, &key = key](LegacyEngineManagerDelegate& d) { d.operationDidReceiveErrors(line, key); });
    std::lock_guard lock(m_.counters_);
    m_.toldFiles_.insert(key);
    if (!vanishedReason(reason, true) || (m_.userType_ != 0 && m_.userType_ != 2)) continue;
    if (options.online) m_.skipped_[engine - 1].insert(key);
    m_.noteVanished(key);
  }
  // Files that vanished or cannot be named are no longer considered, each once in the run.
  std::lock_guard lock(m_.counters_);
  m_.takeOutVanished(!options.online);
}

}  // namespace velmor::daemon
