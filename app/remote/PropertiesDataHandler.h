// One output line of the storage utility's properties command, filled by DKSYNCParser: "create_time",
// "mod_time", "access_time", "size" and "files_count"; other keys are ignored. Owned by its reader; not
// synchronised.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor::app {

class PropertiesDataHandler : public DataHandler {
 public:
  using Field = std::optional<std::string>;

  void ClearData() override;
  void Data(std::string_view value, std::string_view forKey) override;

  const Field& createTime() const { return createTime_; }
  const Field& modificationTime() const { return modificationTime_; }
  const Field& accessTime() const { return accessTime_; }
  const Field& fileSize() const { return fileSize_; }
  const Field& filesCount() const { return filesCount_; }

 private:
  Field createTime_;
  Field modificationTime_;
  Field accessTime_;
  Field fileSize_;
  Field filesCount_;
};

}  // namespace velmor::app
