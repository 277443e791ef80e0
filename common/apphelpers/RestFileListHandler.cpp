#include "common/apphelpers/RestFileListHandler.h"

namespace velmor {

void RestFileListHandler::ClearData() {
  clearFileFields();
}

void RestFileListHandler::Data(std::string_view value, std::string_view forKey) {
  Field* field = nullptr;
  if (forKey == "resname")
    field = &fileName_;
  else if (forKey == "restype")
    field = &fileType_;
  else if (forKey == "size")
    field = &fileSize_;
  else if (forKey == "ver")
    field = &fileVersion_;
  else if (forKey == "lmd")
    field = &modificationTime_;
  else if (forKey == "thumb")
    field = &thumbnail_;
  else if (forKey == "in_trash")
    field = &inTrash_;
  if (field != nullptr) *field = std::string(value);
}

}  // namespace velmor
