#include "common/apphelpers/DKXMLParserController.h"

#include <pugixml.hpp>

namespace velmor {

DKXMLParserController::DKXMLParserController(std::string_view data) : data_(data) {}

bool DKXMLParserController::parseXML() {
  items_.clear();
  if (data_.size() > kMaxBytes) return false;
  pugi::xml_document document;
  // No entity declarations are expanded by pugixml; DOCTYPE is skipped.
  const pugi::xml_parse_result result =
      document.load_buffer(data_.data(), data_.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!result) return false;
  // Walked without recursion; a document deeper than the limit is refused whole.
  std::vector<Attributes> found;
  std::vector<std::pair<pugi::xml_node, std::size_t>> stack;
  for (pugi::xml_node child = document.last_child(); child; child = child.previous_sibling())
    stack.emplace_back(child, 1);
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node.type() != pugi::node_element) continue;
    if (depth > kMaxDepth) return false;
    Attributes attributes;
    for (pugi::xml_attribute attribute : node.attributes())
      attributes.emplace(attribute.name(), attribute.value());
    found.push_back(std::move(attributes));
    for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
      stack.emplace_back(child, depth + 1);
  }
  items_ = std::move(found);
  return true;
}

DKXMLParserController::Attributes DKXMLParserController::firstWithAttributes() const {
  for (const Attributes& item : items_)
    if (!item.empty()) return item;
  return {};
}

}  // namespace velmor
