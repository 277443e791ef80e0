// A day's log index as the profile's user may have left it, with a record whose texts come from file names
// and the utility's output. Checks: the result always parses as an index; it holds the old index's records
// (when that parsed as one within the depth limit) and then the new record; every byte written is XML
// text; the record's texts read back whole.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <pugixml.hpp>
#include <string>

#include "daemon/engine/DailyLogIndex.h"

namespace {

using velmor::daemon::DailyLogIndex;
using velmor::daemon::VelmorLogsDataModel;

void check(bool condition) {
  if (!condition) std::abort();
}

// All text and CDATA of an element, joined.
std::string textOf(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node part : node.children()) text += part.value();
  return text;
}

// Whether the text is UTF-8 made only of characters XML can hold.
bool onlyXmlCharacters(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    std::uint32_t cp = n == 1 ? c : c & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
      return false;
    if (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') return false;
    i += n;
  }
  return true;
}

// A text that must read back unchanged: XML characters, and no carriage return (readers turn line ends
// into line feeds).
bool isPlainXmlText(const std::string& text) {
  return onlyXmlCharacters(text) && text.find('\r') == std::string::npos;
}

// Nodes below the document, counted from 0 for the root element, as deep as the deepest goes.
int depthOf(const pugi::xml_document& document) {
  struct Walker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node&) override {
      deepest = std::max(deepest, depth());
      return true;
    }
    int deepest = 0;
  } walker;
  const_cast<pugi::xml_document&>(document).traverse(walker);
  return walker.deepest;
}

// Records of an index; with `whole`, only those whose element and attribute names are all UTF-8.
std::size_t recordCount(const pugi::xml_document& document, bool whole = false) {
  struct NameWalker : pugi::xml_tree_walker {
    bool for_each(pugi::xml_node& node) override {
      if (node.type() == pugi::node_element) good = good && onlyXmlCharacters(node.name());
      for (pugi::xml_attribute attribute : node.attributes())
        good = good && onlyXmlCharacters(attribute.name());
      return true;
    }
    bool good = true;
  };
  std::size_t count = 0;
  for (pugi::xml_node node : document.child("records").children("record")) {
    NameWalker names;
    pugi::xml_node record = node;
    names.for_each(record);
    node.traverse(names);
    if (!whole || names.good) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string error = input.ConsumeRandomLengthString(512);
  const std::string sessionFile = input.ConsumeRandomLengthString(128);
  const std::string existing = input.ConsumeRemainingBytesAsString();

  VelmorLogsDataModel record;
  record.setStatus("Failure");
  record.setErrorStr(error);
  DailyLogIndex::OperationFacts facts;
  facts.userName = "fuzz";
  facts.sessionReportPath = "/s/" + sessionFile;
  const std::string text = DailyLogIndex::indexTextWithRecord(existing, record, facts, {});

  pugi::xml_document before;
  const bool wasIndex =
      before.load_buffer(existing.data(), existing.size(), pugi::parse_default, pugi::encoding_utf8) &&
      std::string(before.document_element().name()) == "records" &&
      depthOf(before) < DailyLogIndex::kMaxIndexDepth;
  // Every byte written is XML text, whatever the old file held.
  check(onlyXmlCharacters(text));
  pugi::xml_document after;
  check(after.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8));
  check(std::string(after.document_element().name()) == "records");
  check(recordCount(after) == (wasIndex ? recordCount(before, true) : 0) + 1);

  const pugi::xml_node added = after.child("records").last_child();
  check(std::string(added.name()) == "record");
  check(textOf(added.child("uname")) == "fuzz");
  if (isPlainXmlText(error)) {
    // A reader drops an element text made of blanks alone; the CDATA keeps it.
    const bool blank = error.find_first_not_of(" \t\n") == std::string::npos;
    check(textOf(added.child("alert")) == (blank ? "" : error));
    check(textOf(added.child("content")).find("!!!" + error + "!!!") != std::string::npos);
  }
  return 0;
}
