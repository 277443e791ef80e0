#include "common/apphelpers/DKSYNCParserDictionaryData.h"

namespace velmor {

void DKSYNCParserDictionaryData::Data(std::string_view value, std::string_view forKey) {
  auto it = dataDictionary_.find(forKey);
  if (it == dataDictionary_.end()) {
    dataDictionary_.emplace(std::string(forKey), std::string(value));
  } else {
    it->second.assign(value);
  }
}

}  // namespace velmor
