// One version line of the storage utility's version listing: its modification time ("mod_time", written
// "yyyy/MM/dd HH:mm:ss"), its size in bytes ("size") and its version text ("ver"); other names are ignored.
// Filled by DKSYNCParser, which empties it before every line. Owned by its reader; not synchronised.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor::app {

class VersionData : public DataHandler {
 public:
  void ClearData() override {
    LMD_.clear();
    version_.clear();
    SizeinBytes_ = 0;
  }
  void Data(std::string_view value, std::string_view forKey) override {
    if (forKey == "mod_time") {
      LMD_ = value;
    } else if (forKey == "ver") {
      version_ = value;
    } else if (forKey == "size") {
      const std::string text(value);
      SizeinBytes_ = std::strtod(text.c_str(), nullptr);
    }
  }

  const std::string& LMD() const { return LMD_; }
  const std::string& version() const { return version_; }
  double SizeinBytes() const { return SizeinBytes_; }

 private:
  std::string LMD_;
  std::string version_;
  double SizeinBytes_ = 0;
};

}  // namespace velmor::app
