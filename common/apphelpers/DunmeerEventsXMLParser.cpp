#include "common/apphelpers/DunmeerEventsXMLParser.h"

#include <pugixml.hpp>

namespace velmor::app {
namespace detail_eventsparser {

DunmeerEventsXMLParser::Attributes attributesOf(const pugi::xml_node& node) {
  DunmeerEventsXMLParser::Attributes attributes;
  for (const pugi::xml_attribute& attribute : node.attributes()) attributes.emplace(attribute.name(), attribute.value());
  return attributes;
}

}  // namespace detail_eventsparser

void DunmeerEventsXMLParser::parseXMLFile(std::string_view data) {
  parseData_ = data;
  auto fail = [&](const std::string& error) {
    if (const auto delegate = delegate_.lock()) delegate->parseError(error, parseData_);
  };
  if (data.size() > kMaxBytes) return fail("the reply is larger than " + std::to_string(kMaxBytes) + " bytes");

  pugi::xml_document document;
  const unsigned options = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_doctype;
  const pugi::xml_parse_result result = document.load_buffer(data.data(), data.size(), options);

  // After an error the document holds what was read before it: the elements on its last-child chain were
  // still open there, so they get no end.
  std::vector<pugi::xml_node> open;
  pugi::xml_node unfinished;  // an element whose start tag the error cut short: never started
  if (!result) {
    for (pugi::xml_node node = document.last_child(); node; node = node.last_child()) open.push_back(node);
    if (!open.empty() &&
        (result.status == pugi::status_bad_attribute || result.status == pugi::status_bad_start_element))
      unfinished = open.back();
  }
  auto closed = [&](const pugi::xml_node& node) {
    for (const pugi::xml_node& still : open)
      if (still == node) return false;
    return true;
  };

  // Events in document order, without recursion.
  struct Step {
    pugi::xml_node node;
    bool end;
    std::size_t depth;
  };
  std::vector<Step> stack;
  for (pugi::xml_node child = document.last_child(); child; child = child.previous_sibling())
    stack.push_back({child, false, 1});
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.end) {
      endElement(step.node.name());
      continue;
    }
    if (step.node.type() == pugi::node_pcdata) {
      characters(step.node.value());
      continue;
    }
    if (step.node.type() != pugi::node_element || step.node == unfinished) continue;
    if (step.depth > kMaxDepth) return fail("the reply is nested deeper than " + std::to_string(kMaxDepth));
    startElement(step.node.name(), detail_eventsparser::attributesOf(step.node));
    if (closed(step.node)) stack.push_back({step.node, true, step.depth});
    for (pugi::xml_node child = step.node.last_child(); child; child = child.previous_sibling())
      stack.push_back({child, false, step.depth + 1});
  }
  if (!result) fail(std::string(result.description()) + " at offset " + std::to_string(result.offset));
}

void DunmeerEventsXMLParser::startElement(const std::string& name, Attributes attributes) {
  currentElement_ = name;
  if (name == "tree") {
    myData_ = std::move(attributes);
  } else if (name == "item" || name == "message1") {
    item_.push_back(std::move(attributes));
  }
}

void DunmeerEventsXMLParser::characters(const std::string& text) {
  if (text.empty() || text.front() == '\n') return;
  item_.push_back({{currentElement_, text}});
}

void DunmeerEventsXMLParser::endElement(const std::string& name) {
  const auto delegate = delegate_.lock();
  if (!delegate) return;
  if (name != "tree" && name != "notification") return;
  if (name == "tree") delegate->parsedData(myData_);
  if (handsOver_) {
    delegate->takeListingOutput(item_);
    item_.clear();
  } else {
    delegate->parsedListingOutput(item_);
  }
}

}  // namespace velmor::app
