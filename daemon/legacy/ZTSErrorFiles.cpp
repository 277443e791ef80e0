/*
 * Carries an engine's error text from the end of that engine to the end of the whole run.
 * parseErrorFileForEngine sets the account flags at once and stores the text through keep;
 * parseError later takes the stored text out, has readEndOfRun turn it into codes, counts and
 * per-file reasons, and applies these to the manager. readEndOfRun and keep work on their
 * arguments alone. The flags, stored texts and counts are shared under counters_, while delegate
 * messages and the marking of dedup files come after that lock is released.
 */
#include "daemon/legacy/ZTSErrorFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/FileIdentity.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

bool textHas(std::string_view text, std::string_view key) { return text.find(key) != std::string_view::npos; }
// substr stops at the end of the text, so a text shorter than the key compares unequal instead of
// failing.
bool startsWith(std::string_view text, std::string_view key) { return text.substr(0, key.size()) == key; }

// Counts only at the very start of a line; the same words further in do not switch readEndOfRun to
// write mode.
constexpr std::string_view kWriteError = "error in file write";

// Lines that may name a failed file.
bool fileLine(std::string_view line) {
  // These five tests respect letter case, so "IOERROR" needs its own entry: "error" does not match
  // it.
  for (const std::string_view marker : {"error", "SFERROR", "IOERROR", "mkstemp", "failed:"})
    if (textHas(line, marker)) return true;
  return DKUtility::isStringContainsKeyStringCaseInsesitive(line, "file name too long");
}

// The parts of a failed write's line: before and after its first "for" (a later one may be in the path).
std::vector<std::string_view> splitAtFirstFor(std::string_view line) {
  const auto at = line.find("for");
  if (at == std::string_view::npos) return {line};
  // The 3 skips the word itself: "error in file write for a for b" gives "error in file write "
  // and " a for b", the second "for" staying in the path.
  return {line.substr(0, at), line.substr(at + 3)};
}

}  // namespace

void ZTSErrorFiles::keep(std::string& kept, std::string_view raw, bool lineFeed) {
  if (const auto at = kept.find(raw); at != std::string::npos) kept.erase(at, raw.size());
  // A text longer than the limit keeps its end, the part the engine wrote last.
  const std::size_t extra = lineFeed ? 1 : 0;
  if (raw.size() + extra > kKeptTextLimit) raw = raw.substr(raw.size() + extra - kKeptTextLimit);
  const std::size_t total = kept.size() + raw.size() + extra;
  // raw and its line feed now fit the limit, so the excess is never more than kept holds. With
  // 1048570 bytes kept, 10 new ones and a line feed, the total is 1048581 and the 5 oldest bytes
  // go.
  if (total > kKeptTextLimit) kept.erase(0, total - kKeptTextLimit);
  kept.append(raw);
  if (lineFeed) kept.push_back('\n');
}

void ZTSErrorFiles::parseErrorFileForEngine(int engine, std::string_view text, bool cancelled,
                                            const ZTSLiveErrors::Options& options) {
  if (text.empty()) return;
  const std::string_view trimmed = ZTSLiveErrors::trimLines(text);
  if (trimmed.empty()) return;
  EngineTrace::interactive(trimmed, true);
  // A cancelled run's text is traced above but sets no flag and is not kept, so parseError does
  // not see it.
  if (!cancelled) {
    {
      std::lock_guard lock(m_.counters_);
      // An ended engine's text about the account ends the run, however its polls read it (they know an
      // account that "has been blocked", not one that "is blocked"): a failed exit is not retried.
      ZTSErrorState& s = m_.errors_;
      // Each flag is joined with its old value: a later text without the phrase must not clear
      // what an earlier one found.
      s.maintenance = s.maintenance || textHas(trimmed, "account is under maintenance");
      s.blocked = s.blocked || textHas(trimmed, "account is blocked");
      s.spaceFull = s.spaceFull || textHas(trimmed, "No space left on device");
      s.unauthorized =
          s.unauthorized || textHas(ZTSLiveErrors::withoutTransferSummary(trimmed), "unauthorized user");
      // Online, engine must be 1 or 2, as it picks slot 0 or 1. Local runs share slot 0 whatever
      // the engine, and get no line feed added.
      keep(options.online ? m_.engineErrorText_[engine - 1] : m_.engineErrorText_[0], text, options.online);
    }
    if (options.online)
      DKBackupProgressLogger::progressLogger().logDaemonTrace(platform::format(engine == 1 ? "Engine one encountered an error  - (%@)"
                                                       : "Engine two encountered an error  - (%@)",
                                           std::string(text)),
                                                                true);
  }
  EngineTrace::interactive("End of parseErrorFileforEngine  ", true);
}

ZTSErrorFiles::EndOfRun ZTSErrorFiles::readEndOfRun(std::string_view text) {
  EndOfRun found;
  // Once a failed write was seen, every later line is read as one.
  bool writeMode = false;
  for (const std::string_view line : ZTSLiveErrors::splitAt(text, "\n")) {
    // Tested first and left at once, so such a line sets no code and gives no file reason even if
    // it would match a test below.
    if (textHas(line, "unauthorized user")) {
      found.unauthorized = true;
      continue;
    }
    if (const std::int32_t code = ZTSErrorVocabulary::criticalLineCode(line); code != 0) {
      // Maintenance alone has a flag of its own here; the other critical codes reach the run's
      // state through errorCode.
      if (code == ZTSErrorState::kMaintenance) found.maintenance = true;
      found.errorCode = code;
      continue;
    }
    if (textHas(line, "failed verification -- update")) {
      // The short phrase is enough to set the code, but the count rises only when the line holds
      // the full sentence.
      if (ZTSErrorVocabulary::updateVerificationFailed(line)) ++found.verificationFailed;
      found.errorCode = ZTSErrorState::kVerificationFailed;
      continue;
    }
    if (!fileLine(line)) continue;
    const bool writeLine = startsWith(line, kWriteError);
    writeMode = writeMode || writeLine;
    // Matching fileLine is not enough: a line starting with "mkstemp" is passed over before the
    // first failed write and read after it.
    if (!startsWith(line, "IOERROR") && !startsWith(line, "SFERROR") && !writeMode) continue;
    auto parts = ZTSLiveErrors::splitAt(line, ", :");
    // One part means the first separator did not divide the line, so the other forms are tried. In
    // write mode the cut is at "for", because the path follows that word.
    if (parts.size() == 1) {
      if (textHas(line, " (in dunmeer), Reason:"))
        parts = ZTSLiveErrors::splitAt(line, " (in dunmeer), Reason:");
      else
        parts = writeMode ? splitAtFirstFor(line) : ZTSLiveErrors::splitAt(line, ", ");
    }
    if (parts.size() < 2) continue;
    // A failed write names the file after its mark; other lines name it first and give the reason after.
    const std::string path = ZTSLiveErrors::bracketed(writeMode ? parts[1] : parts[0]);
    if (path.empty()) continue;
    // writeLine is stored, not writeMode: only a line that itself starts with the mark leads to
    // the file-size message in parseError, though every path taken in write mode enters
    // writeModePaths.
    found.reasons[path] = EndOfRun::Reason{ZTSLiveErrors::withReason(parts[1]), writeLine};
    if (writeMode) found.writeModePaths.push_back(path);
  }
  return found;
}

void ZTSErrorFiles::parseError(const ZTSLiveErrors::Options& options) {
  std::string text;
  // Picks the engine whose skipped_ set receives vanished files: 1 only when engine one alone left
  // text, 2 when engine two did or both did.
  int reporting = 2;
  {
    std::lock_guard lock(m_.counters_);
    if (options.online) {
      // Both slots are emptied under one lock, so a second call finds nothing and cannot count the
      // same text again.
      std::string one = std::exchange(m_.engineErrorText_[0], {});
      std::string two = std::exchange(m_.engineErrorText_[1], {});
      if (!one.empty() && two.empty()) reporting = 1;
      text = std::move(one);
      if (!two.empty()) text.append("\n").append(two);
    } else {
      text = std::exchange(m_.engineErrorText_[0], {});
    }
  }
  if (text.empty()) return;
  const EndOfRun found = readEndOfRun(text);

  std::string upper = DKUtility::getSessionLogTime();
  // toupper is undefined for negative values, hence the unsigned char parameter.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  // The size of a file too large for its drive, as the profile's user sees it.
  const auto sizeOf = [this](const std::string& path) -> std::optional<std::uint64_t> {
    // Declared outside the condition so that an identity taken on still exists when lstat runs.
    // One is tried only when the process is root and the profile is not.
    std::optional<platform::FileIdentity> identity;
    if (::geteuid() == 0 && m_.profile_.uid != 0)
      if (const auto user = platform::FileIdentity::User::forName(m_.profile_.name)) identity.emplace(*user);
    if (identity && !identity->ok()) return std::nullopt;
    struct stat info {};
    // lstat does not follow links, so a symbolic link, like a directory or a missing file, gives
    // no size.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
  };

  // Messages are gathered under the lock and sent after it is released, so the delegate is not
  // called with counters_ held.
  std::vector<std::pair<std::string, std::string>> tell;
  {
    std::lock_guard lock(m_.counters_);
    ZTSErrorState& s = m_.errors_;
    s.unauthorized = s.unauthorized || found.unauthorized;
    s.maintenance = s.maintenance || found.maintenance;
    // Zero means that no line named a code; one set earlier in the run then stays.
    if (found.errorCode != 0) s.errorCode = found.errorCode;
    m_.verificationFailed_ += found.verificationFailed;
    for (const auto& [key, r] : found.reasons) {
      // A failed write is told even when toldFiles_ already holds the file; other reasons are told
      // only when it does not.
      if (r.writeError) {
        tell.emplace_back(platform::format("[Error] [%@] File: %@, %@  File size: %@ Description: The destination "
                                           "drive format is of FAT32, so it can backup files only up to 4 GB in size.",
                                           upper, key, r.reason, DKUtility::formatedFileSizeAsString(sizeOf(key))),
                          key);
      } else if (!m_.toldFiles_.contains(key)) {
        // The live handler told the files it saw; the rest are told now.
        tell.emplace_back(platform::format("Info: [%@] %@ %@", upper, key, r.reason), key);
      }
      // Only user types 0 and 2 have vanished files noted here; type 1 has its failed files marked
      // further down instead.
      if (!ZTSLiveErrors::vanishedReason(r.reason, options.online) || (m_.userType_ != 0 && m_.userType_ != 2)) continue;
      if (options.online) m_.skipped_[reporting - 1].insert(key);
      m_.noteVanished(key);
    }
  }
  if (m_.userType_ == 1) {
    std::int32_t marked = 0;
    // The list may name a path twice, so the count follows the calls that returned true, not the
    // length of the list.
    for (const std::string& path : found.writeModePaths)
      if (m_.markFailedDedupFile(path)) ++marked;
    std::lock_guard lock(m_.counters_);
    m_.failureCount_ += marked;
  }
  for (const auto& [message, key] : tell)
    m_.tellDelegate([&, &message = message, &key = key](LegacyEngineManagerDelegate& d) {
      d.operationDidReceiveErrors(message, key);
    });
  // Without a single file reason the vanished files are not taken out of the counts here.
  if (found.reasons.empty()) return;
  std::lock_guard lock(m_.counters_);
  const auto trace = [&](std::string_view form) {
    EngineTrace::interactive(platform::format(form, m_.failureCount_, static_cast<std::int64_t>(m_.vanishedPending_.size()),
                                              m_.enumerationDone_.load() ? 1 : 0),
                             !options.online);
  };
  if (options.online) trace("One Before mFailureCount %d mTempFileCount %d");
  else if (m_.enumerationDone_.load() && !m_.vanishedPending_.empty())
    trace("One before decrement mFailureCount %d mTempFileCount %d mShouldDecreseCount %d");
  m_.takeOutVanished(!options.online);
  if (options.online) trace("One Before mFailureCount %d mTempFileCount %d");
}

}  // namespace velmor::daemon
