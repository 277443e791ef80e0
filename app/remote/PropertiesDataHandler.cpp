/*
 * Sorts the values of one parsed line into optional strings by key, and clears them together so
 * that nothing carries over to the next line.
 */
#include "app/remote/PropertiesDataHandler.h"

namespace velmor::app {

void PropertiesDataHandler::ClearData() {
  createTime_.reset();
  modificationTime_.reset();
  accessTime_.reset();
  fileSize_.reset();
  filesCount_.reset();
}

// A repeated key overwrites the earlier value. An empty value is stored too and so differs from an
// absent key.
void PropertiesDataHandler::Data(std::string_view value, std::string_view forKey) {
  if (forKey == "create_time")
    createTime_ = std::string(value);
  else if (forKey == "mod_time")
    modificationTime_ = std::string(value);
  else if (forKey == "access_time")
    accessTime_ = std::string(value);
  else if (forKey == "size")
    fileSize_ = std::string(value);
  else if (forKey == "files_count")
    filesCount_ = std::string(value);
}

}  // namespace velmor::app
