#include "common/apphelpers/DedupFileIndexData.h"

namespace velmor {

namespace {

struct FileIndexSlot {
  std::string_view key;
  std::string DedupFileIndexData::*field;
};

}  // namespace

void DedupFileIndexData::ClearData() {
  for (std::string* field : {&mod_time_, &size_, &file_ver_, &in_trash_, &thumb_, &restype_, &index_, &fnameold_,
                             &attrib_ornt_, &attrib_star_, &attrib_desc_, &share_id_, &fname_, &last_recreate_time_})
    field->clear();
}

void DedupFileIndexData::Data(std::string_view value, std::string_view forKey) {
  static const FileIndexSlot kSlots[] = {
      {"mod_time", &DedupFileIndexData::mod_time_},
      {"size", &DedupFileIndexData::size_},
      {"file_ver", &DedupFileIndexData::file_ver_},
      {"in_trash", &DedupFileIndexData::in_trash_},
      {"thumb", &DedupFileIndexData::thumb_},
      {"restype", &DedupFileIndexData::restype_},
      {"index", &DedupFileIndexData::index_},
      {"fnameold", &DedupFileIndexData::fnameold_},
      {"attrib_ornt", &DedupFileIndexData::attrib_ornt_},
      {"attrib_star", &DedupFileIndexData::attrib_star_},
      {"attrib_desc", &DedupFileIndexData::attrib_desc_},
      {"share_id", &DedupFileIndexData::share_id_},
      {"fname", &DedupFileIndexData::fname_},
      {"last_recreate_time", &DedupFileIndexData::last_recreate_time_},
  };
  for (const auto& slot : kSlots)
    if (slot.key == forKey) {
      this->*slot.field = std::string(value);
      return;
    }
}

}  // namespace velmor
