// One line of the storage utility's folder-size output, filled by DKSYNCParser: the folder's size
// ("folder_size") and its number of files ("files_count"); other names are ignored, and each stays absent
// until a line carries it. Shared by the application's remote folder size and the daemon's older path. A
// plain value owned by its reader; not synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class FolderSizeData : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override {
    folderSize_.reset();
    totalFilesCount_.reset();
  }
  void Data(std::string_view value, std::string_view forKey) override {
    if (forKey == "folder_size")
      folderSize_ = std::string(value);
    else if (forKey == "files_count")
      totalFilesCount_ = std::string(value);
  }

  const Field& folderSize() const { return folderSize_; }
  const Field& totalFilesCount() const { return totalFilesCount_; }

 private:
  Field folderSize_;
  Field totalFilesCount_;
};

}  // namespace velmor
