// One item chosen for a restore, as the application's restore views or the web console's restore channel
// wrote it: {"FileName", "FileType" ("Folder" for a folder, anything else a file), "fileSize" (a number or
// decimal text), "fileVersion" (snapshot restores: the stored version)}. The name comes from outside: it is
// taken only as a path with one leading "/" and no "." or ".." component, NUL, LF or CR. Plain value.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

struct RestoreSetEntry {
  std::string fileName;  // normalised: one leading "/", single "/" between components
  bool isFolder = false;
  std::int64_t fileSize = 0;
  std::optional<std::string> fileVersion;

  bool operator==(const RestoreSetEntry&) const = default;

  // What a restore set's array gave: its items in order, and an error (failure type 4) for each item whose
  // name is no safe path. Elements that are no dictionary or have no text "FileName" are left out.
  struct List {
    std::vector<RestoreSetEntry> entries;
    std::vector<VelmorOperationErrorDataModel> refused;
  };
  // The request's "restoreSetSize" array.
  static List fromJson(const nlohmann::json& array);
  // The array of a restore-set size file.
  static List fromPlist(const platform::PlistValue& array);
};

}  // namespace velmor::daemon
