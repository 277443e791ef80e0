// The records one link check was sent, looked up by the seven fields an answer line echoes (path,
// checksum, modification time and size as numbers, the three seek ids): a line counts only for a record it
// matches on all seven, and each record once. "SUCCESS" means the link was made; "FAILURE" means the file
// is to be uploaded, as is every record no line answered. The records stay the caller's (they must outlive
// this object) and the answers name them by their place in it. One object per link check; not synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "common/db/FileDatabaseRecords.h"

namespace velmor::daemon {

class LegacyLinkAnswers {
 public:
  using Record = velmor::ChecksumFileRecord;

  explicit LegacyLinkAnswers(const std::vector<Record>& sent);
  explicit LegacyLinkAnswers(std::vector<Record>&&) = delete;  // the records must outlive the answers

  // Places in the records sent.
  struct Matched {
    std::vector<std::size_t> linked;
    std::vector<std::size_t> toUpload;
  };
  // Reads the answer; once cancelled the lines left are not read (and nothing is added for the records
  // no line answered).
  Matched match(std::string_view answerText, const std::function<bool()>& cancelled = [] { return false; });

 private:
  struct Fields {
    std::string_view path;
    std::string_view checksum;
    std::int64_t time = 0;
    std::int64_t size = 0;
    std::string_view fileSeek;
    std::string_view folderSeek;
    std::string_view fullPathSeek;
  };
  static std::uint64_t hashOf(const Fields& fields);
  bool sameRecord(std::size_t at, const Fields& fields) const;
  // The place of the first record sent with these fields.
  std::optional<std::size_t> find(const Fields& fields) const;

  // Open addressing over the records: a free slot has place 0, else the record's place + 1, beside the
  // upper half of its hash.
  struct Slot {
    std::uint32_t place = 0;
    std::uint32_t tag = 0;
  };

  const std::vector<Record>& sent_;
  std::vector<std::int64_t> times_;  // each record's modification time in seconds
  std::vector<bool> answered_;
  std::vector<Slot> slots_;
};

}  // namespace velmor::daemon
