// What one read of property-list bytes may make: values, bytes of text and data, nesting. Used by the XML
// and binary readers; one per read, on the reading thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/PropertyListReader.h"

namespace platform {

class PlistBudget {
 public:
  explicit PlistBudget(const PlistLimits& limits) : limits_(limits) {}

  // Each returns false once the limit is passed; damage() then says which.
  bool value() {
    if (++values_ <= limits_.maxValues) return true;
    damage_ = "more than " + std::to_string(limits_.maxValues) + " values";
    return false;
  }
  bool text(std::size_t bytes) {
    if (bytes <= limits_.maxTextBytes - textBytes_) {
      textBytes_ += bytes;
      return true;
    }
    damage_ = "more than " + std::to_string(limits_.maxTextBytes) + " bytes of text and data";
    return false;
  }
  bool depth(std::size_t level) {
    if (level <= limits_.maxDepth) return true;
    damage_ = "nested deeper than " + std::to_string(limits_.maxDepth) + " levels";
    return false;
  }
  const std::string& damage() const { return damage_; }

 private:
  const PlistLimits& limits_;
  std::size_t values_ = 0;
  std::size_t textBytes_ = 0;
  std::string damage_;
};

}  // namespace platform
