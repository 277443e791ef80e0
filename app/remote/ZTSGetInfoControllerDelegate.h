// What an information request tells the restore-set view, on the main queue. Bodies are empty by default.
#pragma once

#include <map>
#include <string>

namespace velmor::app {

class ZTSGetInfoController;

// "CreationTime", "ModificationTime", "AccessTime", "FileSize", "FileCount": the utility's texts; a key is
// absent when no line carried it.
using RemoteItemProperties = std::map<std::string, std::string>;

class ZTSGetInfoControllerDelegate {
 public:
  virtual ~ZTSGetInfoControllerDelegate() = default;
  virtual void didFetchProperties(const RemoteItemProperties& /*properties*/, const std::string& /*forPath*/) {}
  virtual void unableToFetchPropertiesforFile(const std::string& /*path*/, const std::string& /*withError*/) {}
};

}  // namespace velmor::app
