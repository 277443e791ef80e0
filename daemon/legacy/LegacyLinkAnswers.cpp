#include "daemon/legacy/LegacyLinkAnswers.h"

#include <cstdlib>

#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacySyncChecks.h"

namespace velmor::daemon {

LegacyLinkAnswers::LegacyLinkAnswers(std::vector<Record> sent) : sent_(std::move(sent)), answered_(sent_.size()) {
  index_.reserve(sent_.size());
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    const Record& r = sent_[i];
    // The time as the checksum line carried it: the modification date's seconds.
    const std::int64_t time = std::strtoll(DKUtility::convertDateFormatToUnix(r.fileLmd).c_str(), nullptr, 10);
    index_.emplace(keyOf(r.filePath, r.checksumValue, time, r.fileSize, r.fileSeekId, r.folderSeekId, r.fullPathSeekId),
                   i);
  }
}

std::string LegacyLinkAnswers::keyOf(std::string_view path, std::string_view checksum, std::int64_t time,
                                     std::int64_t size, std::string_view fileSeek, std::string_view folderSeek,
                                     std::string_view fullPathSeek) {
  std::string key;
  key.reserve(path.size() + checksum.size() + fileSeek.size() + folderSeek.size() + fullPathSeek.size() + 48);
  for (const std::string_view part : {path, checksum}) key.append(part).push_back('\0');
  key.append(std::to_string(time)).push_back('\0');
  key.append(std::to_string(size)).push_back('\0');
  for (const std::string_view part : {fileSeek, folderSeek, fullPathSeek}) key.append(part).push_back('\0');
  return key;
}

LegacyLinkAnswers::Matched LegacyLinkAnswers::match(std::string_view answerText, const std::function<bool()>& cancelled) {
  Matched matched;
  LegacySyncChecks::forEachAnswerLine(answerText, true, cancelled, [&](const DedupChecksumData& line) {
    const bool linked = line.status() == "SUCCESS";
    if (!linked && line.status() != "FAILURE") return;
    const auto found = index_.find(keyOf(line.fname(), line.checksum(), std::strtoll(line.mdt().c_str(), nullptr, 10),
                                         std::strtoll(line.fileSize().c_str(), nullptr, 10), line.fileSeekID(),
                                         line.folderSeekID(), line.fullPathSeekID()));
    if (found == index_.end() || answered_[found->second]) return;
    answered_[found->second] = true;
    (linked ? matched.linked : matched.toUpload).push_back(sent_[found->second]);
  });
  if (cancelled()) return matched;
  for (std::size_t i = 0; i < sent_.size(); ++i)
    if (!answered_[i]) matched.toUpload.push_back(sent_[i]);
  return matched;
}

}  // namespace velmor::daemon
