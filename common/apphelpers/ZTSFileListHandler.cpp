/*
 * Routes each named value of a listing line to its text field, ignoring names it does not know; a
 * repeated name overwrites the earlier value.
 */
#include "common/apphelpers/ZTSFileListHandler.h"

namespace velmor {

void ZTSFileListHandler::ClearData() {
  clearFileFields();
  // The base class cannot reach this field, so without this reset an id would carry over to the
  // next line.
  refId_.reset();
}

void ZTSFileListHandler::Data(std::string_view value, std::string_view forKey) {
  Field* field = nullptr;
  if (forKey == "restype")
    field = &fileType_;
  else if (forKey == "size")
    field = &fileSize_;
  else if (forKey == "file_ver")
    field = &fileVersion_;
  else if (forKey == "thumb")
    field = &thumbnail_;
  else if (forKey == "fname")
    field = &fileName_;
  else if (forKey == "mod_time")
    field = &modificationTime_;
  else if (forKey == "in_trash")
    field = &inTrash_;
  else if (forKey == "ref_id")
    field = &refId_;
  if (field) *field = std::string(value);
}

}  // namespace velmor
