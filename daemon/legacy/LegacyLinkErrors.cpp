/*
 * Decides from a link run's error text what went wrong and which files it names. parseText works
 * in ordered steps: a rejected encryption check ends it at once, an account failure ends it next,
 * and only then do the rules for the kind of account choose whether files are recorded. Those
 * rules read the text as the utility wrote it, while the paths are taken from the text to be
 * shown. newFailures then merges them into a set the caller keeps.
 */
#include "daemon/legacy/LegacyLinkErrors.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <sstream>

#include "daemon/legacy/LegacyErrorClassifier.h"

namespace velmor::daemon {

namespace link_errors_detail {

bool has(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }

bool hasAny(std::string_view text, std::initializer_list<std::string_view> keys) {
  return std::any_of(keys.begin(), keys.end(), [&](std::string_view key) { return has(text, key); });
}

// Works byte by byte, so a position in the result is the same position in text, which
// replaceIgnoringCase relies on. The unsigned char keeps bytes above 127 from reaching tolower as
// negative values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool hasIgnoringCase(std::string_view text, std::string_view key) { return has(lower(text), lower(key)); }

std::string trimmedOf(std::string_view text, char c) {
  const auto first = text.find_first_not_of(c);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(c) - first + 1));
}

// Every occurrence of name, ignoring case, becomes replacement.
std::string replaceIgnoringCase(std::string_view text, std::string_view name, std::string_view replacement) {
  // The search runs on the lowered copies but the pieces kept are cut from text, so their case
  // survives: "Vdzts error: A" with "vdzts" and "/x/u" gives "/x/u error: A". name must not be
  // empty, or at would not move on.
  const std::string low = lower(text);
  const std::string key = lower(name);
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = low.find(key, at)) != std::string::npos; at = found + key.size()) {
    out.append(text.substr(at, found - at));
    out.append(replacement);
  }
  out.append(text.substr(at));
  return out;
}

bool otherAccountRecords(std::string_view trimmed) {
  // Text without an error line of the utility is recorded whatever it says; with one, a cause
  // listed below is needed.
  if (!has(trimmed, "rsync error:") && !has(trimmed, "vdzts error:")) return true;
  return hasAny(trimmed, {"failed: No such file or directory", "Directory not empty", "SFERROR", "IOERROR",
                          "some files could not be transferred", "mkstemp", "received SIGINT, SIGTERM, or SIGHUP"}) ||
         hasIgnoringCase(trimmed, "file name too long");
}

bool storageAccountRecords(std::string trimmed, const LegacyLinkErrors::Input& input, LegacyLinkErrors::Outcome& out) {
  bool cut = false;
  if (has(trimmed, "some files could not be transferred")) {
    // Everything from this error on is dropped, so the checks below judge only what came before
    // it: "mkstemp x\nvdzts error: some files could not be transferred" leaves "mkstemp x\n".
    auto at = trimmed.find("vdzts error: some files could not be transferred");
    if (at == std::string::npos && !input.notTransferredText.empty()) at = trimmed.find(input.notTransferredText);
    if (at != std::string::npos) {
      trimmed.erase(at);
      cut = true;
    }
  }
  if (has(trimmed, "unauthorized user")) {
    out.unauthorizedUser = out.specialErrorOnAccountMove = true;
    return true;
  }
  if (has(trimmed, "Permission denied") && has(trimmed, "failed to stat") && has(trimmed, "vdzts")) return true;
  if (has(trimmed, "account is under maintenance")) {
    out.underMaintenance = true;
    return true;
  }
  if (has(trimmed, "@ERROR: protocol version mismatch")) return true;
  if (hasIgnoringCase(trimmed, "file name too long") || has(trimmed, "Directory not empty")) return true;
  if (!hasAny(trimmed, {"vdzts error:", "Operation timed out", "nodename nor servname provided, or not known",
                        "failed to connect", "Connection refused"}))
    return true;
  if (hasAny(trimmed, {"failed: No such file or directory", "SFERROR", "IOERROR", "mkstemp",
                       "received SIGINT, SIGTERM, or SIGHUP"}))
    return true;
  if (hasAny(trimmed, {"nodename nor servname provided, or not known", "hostname nor servname provided, or not known"}))
    out.specialErrorOnAccountMove = true;
  // Here a utility or connection error is left that matched no cause above: "Connection refused"
  // alone gives false. underMaintenance can only come from the input at this point, since the
  // check above returns.
  return trimmed.empty() || out.underMaintenance || has(trimmed, "failed verification -- update") || cut;
}

std::optional<LegacyLinkErrors::Outcome> parseText(std::string_view fileText, const LegacyLinkErrors::Input& input) {
  LegacyLinkErrors::Outcome out;
  if (fileText.empty()) return std::nullopt;
  out.quotaExceeded = input.quotaExceeded;
  out.underMaintenance = input.underMaintenance;
  const std::string trimmed = trimmedOf(trimmedOf(fileText, '\n'), '\r');
  if (input.storageAccount) {
    if (has(trimmed, "encryption verification failed")) {
      out.encryptionRejected = true;
      out.text = std::string(fileText);
      return out;
    }
    if (hasAny(trimmed, {"some files could not be transferred due to quota over limit", "[skipped-over limit]"}))
      out.quotaExceeded = true;
  }
  out.text = input.utilityPath.empty()
                 ? std::string(fileText)
                 : replaceIgnoringCase(fileText, input.storageAccount ? "vdzts" : "rsync", input.utilityPath);
  // A file of line feeds alone still gives an Outcome, with its text and record false, whereas an
  // empty file gives nullopt.
  if (trimmed.empty() || input.cancelled) return out;

  if (!input.storageAccount) {
    out.record = otherAccountRecords(trimmed);
  } else {
    // Reads trimmed rather than out.text, where the utility's name may already be replaced by its
    // path.
    out.accountFailure = LegacyAccountFailure::classify(trimmed, input.account, input.continuousBackup, input.job);
    if (out.accountFailure) return out;
    out.record = storageAccountRecords(trimmed, input, out);
  }
  // Outside a restore a full quota records the files even where the account's rules said no.
  if (!input.restore && out.quotaExceeded) out.record = true;
  if (!out.record) return out;

  std::istringstream lines(out.text);
  std::set<std::string> seen;
  for (std::string line; std::getline(lines, line);) {
    auto path = LegacyErrorClassifier::PathInBack(line);
    if (path && !path->empty() && has(*path, "/") && seen.insert(*path).second) out.failedPaths.push_back(*path);
  }
  return out;
}

}  // namespace link_errors_detail

std::optional<LegacyLinkErrors::Outcome> LegacyLinkErrors::parse(std::string_view fileText, const Input& input) {
  return link_errors_detail::parseText(fileText, input);
}

// insert reports true only for a path the set lacked, so a second call with the same outcome
// returns nothing.
std::vector<std::string> LegacyLinkErrors::newFailures(const Outcome& outcome, std::set<std::string>& failedFiles) {
  std::vector<std::string> added;
  for (const auto& path : outcome.failedPaths)
    if (failedFiles.insert(path).second) added.push_back(path);
  return added;
}

}  // namespace velmor::daemon
