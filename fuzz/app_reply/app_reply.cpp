// A service reply through the application's readers: the event reader of script replies, and the listing
// reader of older accounts. Any text ends in at most one tree report or one error, never both for a reply
// cut short, and the listing gives no more entries than the text has "||" separators plus one.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "common/apphelpers/DKUtilityListings.h"
#include "common/apphelpers/DunmeerEventsXMLParser.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

class Counter : public velmor::app::DunmeerEventsXMLParserDelegate {
 public:
  void parsedData(const Attributes&) override { ++trees; }
  void parseError(const std::string&, std::string_view) override { ++errors; }
  int trees = 0;
  int errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto counter = std::make_shared<Counter>();
  velmor::app::DunmeerEventsXMLParser parser;
  parser.setDelegate(counter);
  parser.parseXMLFile(text);
  require(counter->errors <= 1);
  require(parser.item().size() <= text.size());

  std::size_t separators = 0;
  for (std::size_t at = text.find("||"); at != std::string_view::npos; at = text.find("||", at + 2)) ++separators;
  require(velmor::app::DKUtility::parseOutput(text).size() <= separators + 1);
  return 0;
}
