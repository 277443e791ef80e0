// A whole output line of the storage utility as a map from field name to value, filled by DKSYNCParser; a
// later value for a name replaces the earlier one. Owned by its reader; not synchronised.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/foundation/DataHandler.h"

namespace velmor {

class DKSYNCParserDictionaryData : public DataHandler {
 public:
  using Dictionary = std::map<std::string, std::string, std::less<>>;

  void ClearData() override { dataDictionary_ = Dictionary(); }
  void Data(std::string_view value, std::string_view forKey) override;

  const Dictionary& dataDictionary() const { return dataDictionary_; }

 private:
  Dictionary dataDictionary_;
};

}  // namespace velmor
