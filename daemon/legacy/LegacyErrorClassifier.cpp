#include "daemon/legacy/LegacyErrorClassifier.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <iterator>

namespace velmor::daemon {

namespace legacy_error_detail {

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool has(std::string_view text, std::string_view key) { return !key.empty() && text.find(key) != text.npos; }
bool hasAnyCase(std::string_view text, std::string_view key) { return has(lowered(text), lowered(key)); }
bool hasAny(std::string_view text, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return has(text, key); });
}

std::string trimmedLineEnds(std::string_view text) {
  const auto strip = [](std::string_view t, char c) {
    while (!t.empty() && t.front() == c) t.remove_prefix(1);
    while (!t.empty() && t.back() == c) t.remove_suffix(1);
    return t;
  };
  return std::string(strip(strip(text, '\n'), '\r'));
}

// Every occurrence of name, in any case, replaced by replacement.
std::string replacedAnyCase(const std::string& text, std::string_view name, const std::string& replacement) {
  if (replacement.empty()) return text;
  const std::string lower = lowered(text);
  const std::string key = lowered(name);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found = lower.find(key); found != std::string::npos; found = lower.find(key, at)) {
    out.append(text, at, found - at).append(replacement);
    at = found + key.size();
  }
  return out.append(text, at, std::string::npos);
}

constexpr std::string_view kAccountFailures[] = {
    "@ERROR: account has been cancelled", "@ERROR: account has been expired", "password mismatch",
    "@ERROR: account has been blocked",   "Invalid device id", "@ERROR: failed to get the device information",
    "encryption verification failed"};

// The connection class: the decision to retry, with the account-move flag it sets. The callers give no
// status for a text whose summary says some files failed: an exit status alone does not make such a run a
// lost connection, whose files would be sent again and again; they are reported.
bool connectionClass(std::string_view trimmed, int status) {
  return (status != 0 || hasAny(trimmed, {"vdzts error:", "Operation timed out",
                                          "nodename nor servname provided, or not known", "failed to connect",
                                          "Connection refused"})) &&
         !hasAny(trimmed, {"failed: No such file or directory", "SFERROR", "IOERROR", "mkstemp",
                           "received SIGINT, SIGTERM, or SIGHUP"});
}

void connectionOutcome(LegacyErrorDecision& d, bool hasSeparator) {
  const bool retry = !d.trimmed.empty() && !d.underMaintenance && !has(d.trimmed, "failed verification -- update") &&
                     !(hasSeparator && has(d.trimmed, LegacyErrorClassifier::kSummarySeparator));
  d.outcome = retry ? LegacyErrorOutcome::retry : LegacyErrorOutcome::perFile;
  if (hasAny(d.trimmed, {"unauthorized user", "nodename nor servname provided, or not known",
                         "hostname nor servname provided, or not known"}))
    d.specialErrorOnAccountMove = true;
}

// The shared start: the key's rejection, the quota, the engine's name; false when nothing more is to be read.
bool begin(const LegacyErrorInput& in, LegacyErrorDecision& d) {
  d.whole = in.text;
  d.trimmed = trimmedLineEnds(in.text);
  d.quotaExceeded = in.quotaExceeded;
  d.underMaintenance = in.underMaintenance;
  if (in.storageService) {
    if (has(d.whole, "encryption verification failed")) {
      d.outcome = LegacyErrorOutcome::encryptionFailure;
      return false;
    }
    if (hasAny(d.whole, {"some files could not be transferred due to quota over limit", "[skipped-over limit]"}))
      d.quotaExceeded = true;
  }
  d.whole = replacedAnyCase(d.whole, in.storageService ? "vdzts" : "rsync", in.executablePath);
  return !d.trimmed.empty() && !in.backupCancelled;
}

// The summary split: only the lines before the separator are classified. Answers whether there was one.
bool split(LegacyErrorDecision& d) {
  if (!has(d.trimmed, "some files could not be transferred")) return false;
  const std::size_t at = d.trimmed.find(LegacyErrorClassifier::kSummarySeparator);
  if (at != std::string::npos) d.trimmed.resize(at);
  return true;
}

void restoreDestination(const LegacyErrorInput& in, LegacyErrorDecision& d, std::string_view missing) {
  if (!in.restore) return;
  std::size_t at = 0;
  while (at <= d.whole.size()) {
    const std::size_t end = std::min(d.whole.find('\n', at), d.whole.size());
    const std::string_view line(d.whole.data() + at, end - at);
    if (has(line, missing) && has(line, "mkdir")) d.destinationNotFound = true;
    at = end + 1;
  }
  if (d.destinationNotFound) d.cleanUp = true;
}

}  // namespace legacy_error_detail

using namespace legacy_error_detail;

bool LegacyErrorClassifier::isAccountFailure(std::string_view text) {
  return std::any_of(std::begin(kAccountFailures), std::end(kAccountFailures),
                     [&](std::string_view key) { return has(text, key); });
}

LegacyErrorDecision LegacyErrorClassifier::classifyStreamed(const LegacyErrorInput& in) {
  LegacyErrorDecision d;
  if (!begin(in, d)) return d;
  const int status = in.terminationStatus;
  if (!in.storageService) {
    const bool perFile = (status == 0 && !has(d.trimmed, "rsync error:")) || hasAnyCase(d.trimmed, "file name too long") ||
                         hasAny(d.trimmed, {"failed: No such file or directory", "SFERROR", "IOERROR",
                                            "some files could not be transferred", "mkstemp",
                                            "received SIGINT, SIGTERM, or SIGHUP", "failed: Directory not empty"});
    d.outcome = perFile ? LegacyErrorOutcome::perFile : LegacyErrorOutcome::retry;
  } else {
    if (isAccountFailure(d.trimmed)) {
      d.outcome = LegacyErrorOutcome::accountFailure;
      return d;
    }
    const std::string beforeSplit = d.trimmed;
    const bool separator = split(d);
    const std::string& t = d.trimmed;
    if ((has(t, "Permission denied") && has(t, "vdzts") &&
         (has(t, "failed to stat") || has(t, "failed:") || hasAnyCase(t, "file name too long"))) ||
        has(beforeSplit, "failed: Directory not empty")) {
      d.outcome = LegacyErrorOutcome::perFile;
    } else if (has(t, "account is under maintenance")) {
      d.underMaintenance = d.cleanUp = true;
      d.outcome = LegacyErrorOutcome::stopJob;
      return d;
    } else if (has(t, "unauthorized user")) {
      d.unauthorized = d.specialErrorOnAccountMove = d.cleanUp = true;
      d.outcome = LegacyErrorOutcome::stopJob;
      return d;
    } else if (hasAny(t, {"@ERROR: protocol version mismatch", "error in file write"}) ||
               (has(t, "ERROR:") && hasAny(t, {"password mismatch", "out of memory"})) ||
               hasAnyCase(t, "error in file IO")) {
      d.outcome = LegacyErrorOutcome::perFile;
    } else if (connectionClass(t, separator ? 0 : status)) {
      connectionOutcome(d, separator);
    } else {
      d.outcome = LegacyErrorOutcome::perFile;
    }
  }
  // With the quota exceeded nothing is retried.
  if (d.outcome == LegacyErrorOutcome::retry && d.quotaExceeded) d.outcome = LegacyErrorOutcome::perFile;
  if (d.outcome == LegacyErrorOutcome::perFile) restoreDestination(in, d, "No such file or directory");
  d.keepsFailedVerification = has(d.whole, "failed verification -- update");
  return d;
}

LegacyErrorDecision LegacyErrorClassifier::classifyErrorFile(const LegacyErrorInput& in) {
  LegacyErrorDecision d;
  if (!begin(in, d)) return d;
  const int status = in.terminationStatus;
  if (!in.storageService) {
    const bool perFile =
        (status == 0 && !has(d.trimmed, "rsync error:") && !has(d.trimmed, "vdzts error:")) ||
        hasAnyCase(d.trimmed, "file name too long") ||
        hasAny(d.trimmed, {"failed: No such file or directory", "Directory not empty", "SFERROR", "IOERROR",
                           "some files could not be transferred", "mkstemp", "received SIGINT, SIGTERM, or SIGHUP",
                           "skipping non-regular"});
    d.outcome = perFile ? LegacyErrorOutcome::perFile : LegacyErrorOutcome::retry;
  } else {
    if (isAccountFailure(d.trimmed)) {
      d.outcome = LegacyErrorOutcome::accountFailure;
      return d;
    }
    const bool separator = split(d);
    const std::string& t = d.trimmed;
    d.outcome = LegacyErrorOutcome::perFile;
    if (has(t, "unauthorized user")) {
      d.unauthorized = d.specialErrorOnAccountMove = true;
    } else if (hasAnyCase(t, "Operation timed out") || hasAnyCase(t, "Network is unreachable") ||
               hasAnyCase(t, "io timeout after") || hasAnyCase(t, "Network is down")) {
      d.outcome = LegacyErrorOutcome::retry;
    } else if (has(t, "Permission denied") && has(t, "failed to stat") && has(t, "vdzts")) {
    } else if (has(t, "account is under maintenance")) {
      d.underMaintenance = true;
    } else if (has(t, "@ERROR: protocol version mismatch")) {
      d.cleanUp = true;
    } else if (has(t, "ERROR:") && (has(t, "password mismatch") || hasAnyCase(t, "file name too long") ||
                                    has(t, "Directory not empty") || has(t, "skipping non-regular") ||
                                    hasAnyCase(t, "error in file IO"))) {
    } else if (connectionClass(t, separator ? 0 : status)) {
      connectionOutcome(d, separator);
    } else {
      restoreDestination(in, d, "failed: No such file or directory");
    }
  }
  // A backup is not retried once the quota is exceeded; a restore does not look at the quota.
  if (d.outcome == LegacyErrorOutcome::retry && d.quotaExceeded && !in.restore) d.outcome = LegacyErrorOutcome::perFile;
  d.keepsFailedVerification = !d.whole.empty();
  return d;
}

std::string LegacyErrorClassifier::getErrorDescription(std::string_view text) {
  const std::string t = lowered(text);
  const struct {
    std::initializer_list<std::string_view> all;  // every one must be in the text
    std::initializer_list<std::string_view> any;  // or at least one of these
    std::string_view message;
  } rows[] = {
      {{}, {"device is not connected"}, " Reason: Device is not connected"},
      {{}, {"failed verification -- update retained"}, " Reason: update retained"},
      {{}, {": syntax or usage error"}, " Unable to proceed. Reason : Command compatibility issue with syntax error."},
      {{"no such file or directory", "mkdir"}, {}, " Reason: Restore location does not exist"},
      {{}, {"no such file or directory"}, " Reason: No such file or directory"},
      {{}, {"path not found"}, " Reason: Path not Found"},
      {{}, {"permission denied"}, " Reason: permission denied"},
      {{}, {"file name too long"}, " Reason: file name too long"},
      {{}, {"skipped-over limit"}, " Reason: Quota exceeded. For further backups, upgrade your account"},
      {{}, {"device or resource busy", "mount device busy"}, " Reason: Read error, file possibly open for access"},
      {{}, {"not enough free space on device", "no space left on device"}, " Reason: Not enough free space on device"},
      {{}, {"account has been blocked"}, "Error: Account has been blocked"},
      {{}, {"account has been cancelled"}, " Reason: account has been cancelled"},
      {{}, {"password mismatch"}, " Reason: Password mismatch"},
      {{}, {"account is under maintenance"}, " Reason: account is under maintenance"},
      {{}, {"error in file write"}, "Reason: error in file write"},
      {{}, {"directory not empty"}, "Reason: Directory not empty"},
      {{}, {"skipping non-regular"}, "Reason: Skipping non-regular"},
      {{}, {"error in transfer to device"}, "Reason: Error in transfer to device"},
  };
  for (const auto& row : rows) {
    const bool all = std::all_of(row.all.begin(), row.all.end(), [&](std::string_view k) { return has(t, k); });
    const bool any = row.any.size() == 0 || hasAny(t, row.any);
    if (all && any) return std::string(row.message);
  }
  return std::string(text);
}

std::optional<std::string> LegacyErrorClassifier::PathInBack(std::string_view text, std::optional<char> delimiter) {
  const char open = delimiter.value_or('[');
  const char close = delimiter.value_or(']');
  const std::size_t first = text.find(open);
  const std::size_t last = text.rfind(close);
  if (first == std::string_view::npos || last == std::string_view::npos || last <= first) return std::nullopt;
  return std::string(text.substr(first + 1, last - first - 1));
}

}  // namespace velmor::daemon
