// One item found by a restore search, as the restore lists read it: a dictionary of texts by key. A server
// search fills the storage-service keys; a search of a device's index hands over the index row's keys.
// A key is left out when its source lacks it. Plain value type.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace velmor::daemon {

using RestoreSearchEntry = std::map<std::string, std::string, std::less<>>;

struct RestoreSearchEntryKey {
  // Storage-service entries (FileName also in index rows of a search under a root).
  static constexpr std::string_view kFileName = "FileName";
  static constexpr std::string_view kVersionInfo = "VersionInfo";
  static constexpr std::string_view kFileSize = "FileSize";
  static constexpr std::string_view kFileModificationDate = "FileModificationDate";
  static constexpr std::string_view kThumbnailStatus = "ThumbnailStatus";
  static constexpr std::string_view kInTrash = "InTrash";
  static constexpr std::string_view kRefId = "RefId";
  // Index rows of a device: the parts its stored copy is found by.
  static constexpr std::string_view kFolderID = "folderID";
  static constexpr std::string_view kMpcName = "mpcName";
  static constexpr std::string_view kEncFilename = "encFilename";
};

}  // namespace velmor::daemon
