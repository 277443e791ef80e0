/*
 * Keeps copies of a line's transfer type and rate; a repeated name overwrites the value before it.
 */
#include "common/foundation/FileTransferRateData.h"

namespace velmor {

void FileTransferRateData::ClearData() {
  type_.reset();
  rate_.reset();
}

void FileTransferRateData::Data(std::string_view value, std::string_view forKey) {
  if (forKey == "trf_type") type_ = std::string(value);
  else if (forKey == "trf_rate") rate_ = std::string(value);
}

}  // namespace velmor
