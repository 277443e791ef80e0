// The device list "dbpaths.xml" of a local backup device: one dbpathinfo element per index database
// (serverroot, deviceid, dbpath, nickname). Read and written with an XML parser and writer, so values are
// escaped; written to a temporary name and renamed. Stateless; safe from any thread (concurrent writers
// of one file are the caller's to order).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmor {

class LocalDBPathsFile {
 public:
  struct Entry {
    std::string serverRoot;
    std::string deviceId;
    std::string dbPath;
    std::string nickName;
    bool operator==(const Entry&) const = default;
  };

  // The entries in file order; nullopt when the file is missing or is not a device list.
  static std::optional<std::vector<Entry>> read(const std::string& path);
  // Replaces the file with these entries.
  static bool write(const std::string& path, const std::vector<Entry>& entries);
  // The entries of other server roots in their order, then entry.
  static std::vector<Entry> withEntry(const std::vector<Entry>& entries, const Entry& entry);
  // Points every dbpath that names a former index ("_Dedup.dkenc") at the index name (".dkenc"). True
  // when the file was rewritten or needed no change.
  static bool replaceFormerIndexNames(const std::string& path);
};

}  // namespace velmor
