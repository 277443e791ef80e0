#include "common/apphelpers/DedupChecksumData.h"

#include "platform/Format.h"

namespace velmor {

void DedupChecksumData::ClearData() {
  for (std::string* field :
       {&fname_, &checksum_, &fileSeekID_, &folderSeekID_, &mdt_, &fileSize_, &status_, &fullPathSeekID_})
    field->clear();
}

void DedupChecksumData::Data(std::string_view value, std::string_view forKey) {
  struct Slot {
    std::string_view key;
    std::string DedupChecksumData::*field;
  };
  static constexpr Slot kSlots[] = {
      {"fname", &DedupChecksumData::fname_},          {"checksum", &DedupChecksumData::checksum_},
      {"fileSeekID", &DedupChecksumData::fileSeekID_}, {"folderSeekID", &DedupChecksumData::folderSeekID_},
      {"mdt", &DedupChecksumData::mdt_},              {"fileSize", &DedupChecksumData::fileSize_},
      {"status", &DedupChecksumData::status_},        {"fullPathSeekID", &DedupChecksumData::fullPathSeekID_},
  };
  for (const auto& slot : kSlots)
    if (slot.key == forKey) {
      this->*slot.field = std::string(value);
      return;
    }
}

std::string DedupChecksumData::description() const {
  return platform::format("fileName %@ \nfileChecksum %@  \nfileSeekID %@ \nfolderSeekID %@ \nmdt %@ \nfileSize %@ "
                          "\nstatus %@",
                          fname_, checksum_, fileSeekID_, folderSeekID_, mdt_, fileSize_, status_);
}

}  // namespace velmor
