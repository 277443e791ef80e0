/*
 * Fills the search record one named value at a time; a field that does not arrive keeps its
 * earlier text, so the record is to be cleared before each new line.
 */
#include "common/apphelpers/VelmorRestoreSearchData.h"

namespace velmor {

void VelmorRestoreSearchData::ClearData() {
  mod_time_.reset();
  size_.reset();
  file_ver_.reset();
  in_trash_.reset();
  fname_.reset();
  restype_.reset();
  perm_.reset();
}

void VelmorRestoreSearchData::Data(std::string_view value, std::string_view forKey) {
  Field* field = nullptr;
  if (forKey == "mod_time")
    field = &mod_time_;
  else if (forKey == "size")
    field = &size_;
  else if (forKey == "file_ver")
    field = &file_ver_;
  else if (forKey == "in_trash")
    field = &in_trash_;
  else if (forKey == "fname")
    field = &fname_;
  else if (forKey == "restype")
    field = &restype_;
  else if (forKey == "perm")
    field = &perm_;
  // An unknown name leaves the pointer null and its value is dropped.
  if (field) *field = std::string(value);
}

}  // namespace velmor
