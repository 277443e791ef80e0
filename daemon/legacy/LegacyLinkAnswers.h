// The records one link check was sent, looked up by the seven fields an answer line echoes (path,
// checksum, modification time and size as numbers, the three seek ids): a line counts only for a record it
// matches on all seven, and each record once. "SUCCESS" means the link was made; "FAILURE" means the file
// is to be uploaded, as is every record no line answered. One object per link check; not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/db/FileDatabaseRecords.h"

namespace velmor::daemon {

class LegacyLinkAnswers {
 public:
  using Record = velmor::ChecksumFileRecord;

  explicit LegacyLinkAnswers(std::vector<Record> sent);

  struct Matched {
    std::vector<Record> linked;
    std::vector<Record> toUpload;
  };
  // Reads the answer; once cancelled the lines left are not read (and nothing is added for the records
  // no line answered).
  Matched match(std::string_view answerText, const std::function<bool()>& cancelled = [] { return false; });

 private:
  static std::string keyOf(std::string_view path, std::string_view checksum, std::int64_t time, std::int64_t size,
                           std::string_view fileSeek, std::string_view folderSeek, std::string_view fullPathSeek);

  std::vector<Record> sent_;
  std::vector<bool> answered_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace velmor::daemon
