// One row read from a device index: the stored texts under the keys callers read ("FileName",
// "FileType", "FileModificationDate", "FileSize", "VersionInfo", "folderID", "mpcName", "encFilename",
// "Status", ...). A NULL column leaves its key out. Plain value type.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct LocalIndexResultRecord {
  std::map<std::string, std::string, std::less<>> values;

  std::optional<std::string> value(std::string_view key) const {
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    return it->second;
  }
  void set(std::string key, std::string text) { values[std::move(key)] = std::move(text); }
  bool operator==(const LocalIndexResultRecord&) const = default;
};

// Receives the records of one read, once. error is set when the read could not run (the index cannot be
// opened, for instance); the records are then empty.
using LocalIndexResultCallback =
    std::function<void(std::vector<LocalIndexResultRecord> records, std::optional<std::string> error)>;

}  // namespace velmor
