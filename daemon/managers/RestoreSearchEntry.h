// One item found by a restore search, as the restore lists read it: texts by key, read and written like a
// map in key order. A server search fills the storage-service keys (the record's own fields, held without a
// node per value); a search of a device's index hands over the index row's keys. A key is left out when its
// source lacks it. Plain value type.
#pragma once

#include <string_view>

#include "common/apphelpers/RemoteEntryRecord.h"

namespace velmor::daemon {

using RestoreSearchEntry = app::RemoteEntryRecord;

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
