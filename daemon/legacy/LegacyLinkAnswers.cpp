#include "daemon/legacy/LegacyLinkAnswers.h"

#include <bit>
#include <cstring>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacySyncChecks.h"

namespace velmor::daemon {

namespace {

// The decimal number a field starts with, as strtoll reads it. Plain digits (the answers pad them with
// zeros to 20) whose first 18 digits can hold no overflow, are read directly.
std::int64_t numberOf(const std::string& text) {
  const std::size_t size = text.size();
  if (size == 0 || size > 20 || (size > 18 && (text[0] != '0' || (size == 20 && text[1] != '0'))))
    return std::strtoll(text.c_str(), nullptr, 10);
  std::int64_t value = 0;
  for (const char c : text) {
    const unsigned digit = static_cast<unsigned char>(c) - static_cast<unsigned>('0');
    if (digit > 9) return std::strtoll(text.c_str(), nullptr, 10);
    value = value * 10 + digit;
  }
  return value;
}

constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ULL;

std::uint64_t mixed(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * kMultiplier;
  return hash ^ (hash >> 29);
}

// Eight bytes at a time; the last word carries the length, so "ab" + "c" and "a" + "bc" differ.
std::uint64_t mixedText(std::uint64_t hash, std::string_view text) {
  const char* at = text.data();
  std::size_t left = text.size();
  for (; left >= 8; at += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    hash = mixed(hash, word);
  }
  std::uint64_t last = 0;
  if (left > 0 && text.size() >= 8) {
    std::memcpy(&last, text.data() + text.size() - 8, 8);  // the last eight bytes, some read twice
  } else {
    for (std::size_t i = 0; i < left; ++i) last |= static_cast<std::uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return mixed(hash, last ^ (static_cast<std::uint64_t>(text.size()) << 56));
}

}  // namespace

LegacyLinkAnswers::LegacyLinkAnswers(const std::vector<Record>& sent)
    : sent_(sent), answered_(sent.size()), slots_(std::bit_ceil(sent.size() * 2 + 2)) {
  times_.reserve(sent_.size());
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    const Record& r = sent_[i];
    // The time as the checksum line carried it: the modification date's seconds.
    times_.push_back(DKUtility::unixSecondsOfDateFormat(r.fileLmd));
    const Fields fields{r.filePath,   r.checksumValue, times_.back(), r.fileSize,
                        r.fileSeekId, r.folderSeekId,  r.fullPathSeekId};
    const std::uint64_t hash = hashOf(fields);
    const auto tag = static_cast<std::uint32_t>(hash >> 32);
    std::size_t slot = hash & mask;
    for (; slots_[slot].place != 0; slot = (slot + 1) & mask)
      if (slots_[slot].tag == tag && sameRecord(slots_[slot].place - 1, fields)) break;
    // The same record twice: the first is the one answered.
    if (slots_[slot].place == 0) slots_[slot] = {static_cast<std::uint32_t>(i + 1), tag};
  }
}

std::uint64_t LegacyLinkAnswers::hashOf(const Fields& f) {
  std::uint64_t hash = mixed(static_cast<std::uint64_t>(f.time), static_cast<std::uint64_t>(f.size));
  hash = mixedText(hash, f.path);
  hash = mixedText(hash, f.checksum);
  hash = mixedText(hash, f.fileSeek);
  hash = mixedText(hash, f.folderSeek);
  return mixedText(hash, f.fullPathSeek);
}

bool LegacyLinkAnswers::sameRecord(std::size_t at, const Fields& f) const {
  const Record& r = sent_[at];
  // The numbers and the lengths first, then the bytes.
  if (times_[at] != f.time || r.fileSize != f.size || r.filePath.size() != f.path.size() ||
      r.checksumValue.size() != f.checksum.size() || r.fileSeekId.size() != f.fileSeek.size() ||
      r.folderSeekId.size() != f.folderSeek.size() || r.fullPathSeekId.size() != f.fullPathSeek.size())
    return false;
  const auto same = [](const std::string& mine, std::string_view theirs) {
    return theirs.empty() || std::memcmp(mine.data(), theirs.data(), theirs.size()) == 0;
  };
  return same(r.checksumValue, f.checksum) && same(r.filePath, f.path) && same(r.fileSeekId, f.fileSeek) &&
         same(r.folderSeekId, f.folderSeek) && same(r.fullPathSeekId, f.fullPathSeek);
}

std::optional<std::size_t> LegacyLinkAnswers::find(const Fields& fields) const {
  const std::uint64_t hash = hashOf(fields);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t slot = hash & mask; slots_[slot].place != 0; slot = (slot + 1) & mask)
    if (slots_[slot].tag == tag && sameRecord(slots_[slot].place - 1, fields)) return slots_[slot].place - 1;
  return std::nullopt;
}

LegacyLinkAnswers::Matched LegacyLinkAnswers::match(std::string_view answerText, const std::function<bool()>& cancelled) {
  Matched matched;
  LegacySyncChecks::forEachAnswerLine(answerText, true, cancelled, [&](const DedupChecksumData& line) {
    const bool linked = line.status() == "SUCCESS";
    if (!linked && line.status() != "FAILURE") return;
    const Fields fields{line.fname(),      line.checksum(),     numberOf(line.mdt()),   numberOf(line.fileSize()),
                        line.fileSeekID(), line.folderSeekID(), line.fullPathSeekID()};
    const auto found = find(fields);
    if (!found || answered_[*found]) return;
    answered_[*found] = true;
    (linked ? matched.linked : matched.toUpload).push_back(*found);
  });
  if (cancelled()) return matched;
  for (std::size_t i = 0; i < sent_.size(); ++i)
    if (!answered_[i]) matched.toUpload.push_back(i);
  return matched;
}

}  // namespace velmor::daemon
