#include "common/apphelpers/DKXMLParserController.h"

#include <optional>
#include <pugixml.hpp>

namespace velmor {
namespace detail_xmlcontroller {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    if (c >= 0x80) {
      if ((c >> 5) == 0x6) extra = 1;
      else if ((c >> 4) == 0xE) extra = 2;
      else if ((c >> 3) == 0x1E) extra = 3;
      else return false;
    }
    if (i + extra >= text.size() && extra != 0) return false;
    for (std::size_t k = 1; k <= extra; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    i += extra + 1;
  }
  return true;
}

// Strict percent decoding to UTF-8; nullopt for a broken escape or bytes that are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return std::nullopt;
    out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
    i += 2;
  }
  if (!isUtf8(out)) return std::nullopt;
  return out;
}

}  // namespace detail_xmlcontroller

DKXMLParserController::DKXMLParserController(std::string_view data) : data_(data) {}

bool DKXMLParserController::parseXML() {
  items_.clear();
  ssidIP_.clear();
  if (data_.size() > kMaxBytes) return false;
  pugi::xml_document document;
  // No entity declarations are expanded by pugixml; DOCTYPE is skipped.
  const pugi::xml_parse_result result =
      document.load_buffer(data_.data(), data_.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!result) return false;
  // Walked without recursion; a document deeper than the limit is refused whole.
  std::vector<Attributes> found;
  std::map<std::string, std::string> networks;
  std::string ssid, ipAddr;
  struct Step {
    pugi::xml_node node;
    std::size_t depth;
    bool end;
  };
  std::vector<Step> stack;
  for (pugi::xml_node child = document.last_child(); child; child = child.previous_sibling())
    stack.push_back({child, 1, false});
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const std::string_view name = step.node.name();
    if (step.end) {
      // The end of an access point pairs the texts read inside it.
      if (!ssid.empty() && !ipAddr.empty()) networks[ssid] = ipAddr;
      ssid.clear();
      ipAddr.clear();
      continue;
    }
    if (step.node.type() == pugi::node_pcdata) {
      const std::string_view parent = step.node.parent().name();
      if (parent == "SSID" || parent == "ip") {
        if (const auto text = detail_xmlcontroller::percentDecoded(step.node.value()))
          (parent == "SSID" ? ssid : ipAddr) = *text;
      }
      continue;
    }
    if (step.node.type() != pugi::node_element) continue;
    if (step.depth > kMaxDepth) return false;
    Attributes attributes;
    for (pugi::xml_attribute attribute : step.node.attributes())
      attributes.emplace(attribute.name(), attribute.value());
    // Only elements that carry attributes are listed: the readers take the first of them.
    if (!attributes.empty()) found.push_back(std::move(attributes));
    if (name == "ap") stack.push_back({step.node, step.depth, true});
    for (pugi::xml_node child = step.node.last_child(); child; child = child.previous_sibling())
      stack.push_back({child, step.depth + 1, false});
  }
  items_ = std::move(found);
  ssidIP_ = std::move(networks);
  return true;
}

DKXMLParserController::Attributes DKXMLParserController::firstWithAttributes() const {
  return items_.empty() ? Attributes() : items_.front();
}

}  // namespace velmor
