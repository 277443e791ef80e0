// A service's XML reply through the attribute reader: any text gives either no elements or one dictionary
// per element, never more elements than the text has '<', and the first dictionary with attributes is one of
// them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/apphelpers/DKXMLParserController.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  velmor::DKXMLParserController parser(text);
  const bool parsed = parser.parseXML();
  const auto& items = parser.iTemArray();
  if (!parsed) require(items.empty());
  require(items.size() <= static_cast<std::size_t>(std::count(text.begin(), text.end(), '<')));
  const auto first = parser.firstWithAttributes();
  require(first.empty() || std::find(items.begin(), items.end(), first) != items.end());
  return 0;
}
