#include "common/foundation/SearchData.h"

namespace velmor {

void SearchData::ClearData() {
  for (Field* field : {&mod_time_, &size_, &file_ver_, &in_trash_, &fname_, &perm_, &index_, &fnameold_,
                       &files_found_, &restype_})
    field->reset();
}

void SearchData::Data(std::string_view value, std::string_view forKey) {
  const struct {
    std::string_view key;
    Field SearchData::*field;
  } fields[] = {{"mod_time", &SearchData::mod_time_}, {"size", &SearchData::size_},
                {"file_ver", &SearchData::file_ver_}, {"in_trash", &SearchData::in_trash_},
                {"fname", &SearchData::fname_},       {"perm", &SearchData::perm_},
                {"index", &SearchData::index_},       {"fnameold", &SearchData::fnameold_},
                {"files_found", &SearchData::files_found_}, {"restype", &SearchData::restype_}};
  for (const auto& entry : fields)
    if (entry.key == forKey) {
      this->*entry.field = std::string(value);
      return;
    }
}

}  // namespace velmor
