#include "daemon/remote/LogParseOperation.h"

#include <pugixml.hpp>

#include "daemon/engine/DailyLogIndex.h"
#include "daemon/remote/RemoteText.h"

namespace velmor::daemon {
namespace log_parse_detail {

// The deepest nesting of elements in the text, counted without a parse (so no depth can exhaust a stack).
int elementDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '<') continue;
    const char next = text[i + 1];
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      const std::size_t end = text.find('>', i);
      if (end == std::string_view::npos) break;
      if (text[end - 1] != '/') deepest = std::max(deepest, ++depth);
      i = end;
    }
  }
  return deepest;
}

}  // namespace log_parse_detail

LogParseOperation::LogParseOperation(std::string_view xmlData) {
  if (xmlData.size() > DailyLogIndex::kMaxIndexBytes ||
      log_parse_detail::elementDepth(xmlData) >= DailyLogIndex::kMaxIndexDepth)
    return;
  pugi::xml_document document;
  if (!document.load_buffer(xmlData.data(), xmlData.size(), pugi::parse_default))
    return;
  std::vector<LogNode> records;
  for (const pugi::xml_node list : document.children()) {
    if (list.type() != pugi::node_element) continue;
    for (const pugi::xml_node record : list.children()) {
      if (record.type() != pugi::node_element || remote_text::lowerAscii(record.name()) != "record") continue;
      LogNode node;
      for (const pugi::xml_node element : record.children()) {
        if (element.type() != pugi::node_element) continue;
        if (std::string* field = node.field(remote_text::lowerAscii(element.name()))) *field = element.child_value();
      }
      records.push_back(std::move(node));
    }
  }
  parsedData_ = std::move(records);
}

}  // namespace velmor::daemon
