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

void DunmeerEventsXMLEntry::forEach(const std::function<void(std::string_view, std::string_view)>& visit) const {
  if (!element_) return visit(name_, text_);
  for (const pugi::xml_attribute& attribute : element_->attributes()) visit(attribute.name(), attribute.value());
}

bool DunmeerEventsXMLParser::handedOver(const DunmeerEventsXMLEntry& entry) {
  if (!handsOver_) return false;
  const auto delegate = delegate_.lock();
  return delegate && delegate->takeEntry(entry);
}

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

  // Events in document order, without recursion: from each node to its first child, else to its next
  // sibling, else up to the nearest ancestor with one (each ancestor passed on the way up has ended).
  pugi::xml_node node = document.first_child();
  std::size_t depth = 1;
  while (node) {
    bool descend = false;
    if (node.type() == pugi::node_pcdata) {
      characters(node.value());
    } else if (node.type() == pugi::node_element && node != unfinished) {
      if (depth > kMaxDepth) return fail("the reply is nested deeper than " + std::to_string(kMaxDepth));
      startElement(node.name(), node);
      descend = !node.first_child().empty();
      if (!descend && closed(node)) endElement(node.name());
    }
    if (descend) {
      node = node.first_child();
      ++depth;
      continue;
    }
    while (node.next_sibling().empty()) {
      node = node.parent();
      if (--depth == 0) break;
      if (closed(node)) endElement(node.name());
    }
    if (depth == 0) break;
    node = node.next_sibling();
  }
  if (!result) fail(std::string(result.description()) + " at offset " + std::to_string(result.offset));
}

void DunmeerEventsXMLParser::startElement(std::string_view name, const pugi::xml_node& element) {
  currentElement_ = name;
  if (name == "tree") {
    myData_ = detail_eventsparser::attributesOf(element);
  } else if (name == "item" || name == "message1") {
    DunmeerEventsXMLEntry entry;
    entry.element_ = &element;
    if (!handedOver(entry)) item_.push_back(detail_eventsparser::attributesOf(element));
  }
}

void DunmeerEventsXMLParser::characters(const char* text) {
  // Most text of a listing is the line breaks between its items: those make no entry and no string.
  if (*text == '\0' || *text == '\n') return;
  DunmeerEventsXMLEntry entry;
  entry.name_ = currentElement_;
  entry.text_ = text;
  if (!handedOver(entry)) item_.push_back({{currentElement_, text}});
}

void DunmeerEventsXMLParser::endElement(std::string_view name) {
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
