#include "common/apphelpers/DKXMLParserController.h"

#include <pugixml.hpp>

namespace velmor {

namespace {
// Line breaks and tabs in values are kept as written, not folded into blanks.
constexpr unsigned kOptions =
    (pugi::parse_default | pugi::parse_fragment) & ~(pugi::parse_wconv_attribute | pugi::parse_eol);
}  // namespace

void DKXMLParserController::parseXML() {
  items_.clear();
  if (data_.empty() || data_.size() > kMaxBytes) return;
  pugi::xml_document document;
  // A fragment lets several records without an enclosing element parse; no entities beyond the five
  // predefined ones and character references exist in pugixml, so nothing expands.
  const pugi::xml_parse_result result =
      document.load_buffer(data_.data(), data_.size(), kOptions, pugi::encoding_utf8);
  if (!result) return;
  // Depth-first in document order, without recursion.
  for (pugi::xml_node node = document.first_child(); node && items_.size() < kMaxItems;) {
    if (node.type() == pugi::node_element && node.first_attribute()) {
      Attributes attributes;
      for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        attributes.emplace_back(a.name(), a.value());
      items_.push_back(std::move(attributes));
    }
    if (node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (node == document) node = pugi::xml_node();
    }
    if (node) node = node.next_sibling();
  }
}

}  // namespace velmor
