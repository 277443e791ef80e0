// What an information request tells the restore-set view, on the main queue (online and device items alike). Bodies are empty by default.
#pragma once

#include <map>
#include <string>

#include "common/db/LocalIndexResultRecord.h"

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
  // A device item's properties (the device database's DevicePropertiesResult); the item is the
  // controller's mPathForItem.
  virtual void FolderSizeCalculationDidFinishSuccessfully(ZTSGetInfoController& /*controller*/,
                                                          const LocalIndexResultRecord& /*withOutput*/) {}
  // A device item the database could not answer for; the text is "" when the item has no row.
  virtual void FolderSizeCalculationDidFailWithError(const std::string& /*error*/, ZTSGetInfoController& /*controller*/) {}
};

}  // namespace velmor::app
