// The one reader of property-list bytes (XML or binary) from files and messages that anyone may have written:
// it never hands the bytes to a library that could abort the process, and it refuses as damaged what is too
// large, nested too deeply, expands past its budget, holds U+0000 in a text or key (which the writer could
// not keep) or a text or key that is not UTF-8. Stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace platform {

struct PlistLimits {
  std::size_t maxBytes = 16u << 20;      // bytes of input
  std::size_t maxDepth = 128;            // arrays and dictionaries inside one another
  std::size_t maxValues = 1'000'000;     // values made; a binary object referenced twice counts twice
  std::size_t maxTextBytes = 64u << 20;  // bytes of texts, keys and data made
};

struct PlistParseResult {
  std::optional<PlistValue> value;  // set when the bytes were read
  std::string damage;               // why they were refused otherwise

  bool ok() const { return value.has_value(); }
  static PlistParseResult damaged(std::string why) { return {std::nullopt, std::move(why)}; }
};

// Reads XML or binary property-list bytes; "bplist" at the start chooses the binary form.
PlistParseResult parsePropertyList(std::string_view bytes, const PlistLimits& limits = {});

}  // namespace platform
