#include "daemon/console/AdminConsoleData.h"

#include <pugixml.hpp>

namespace velmor::daemon {
namespace admin_data_detail {

AdminConsoleDataParseOperation::Attributes attributesOf(const pugi::xml_node& node) {
  AdminConsoleDataParseOperation::Attributes attributes;
  for (const pugi::xml_attribute& attribute : node.attributes()) attributes[attribute.name()] = attribute.value();
  return attributes;
}

bool isUser(const pugi::xml_node& node) { return std::string_view(node.name()) == "User"; }

// The user element still open where the parse stopped: the last user on the chain of last children, unless
// its end came before the damage.
pugi::xml_node openUser(const pugi::xml_document& document, const std::string& text, std::ptrdiff_t damage) {
  pugi::xml_node open;
  for (pugi::xml_node node = document.last_child(); node; node = node.last_child())
    if (node.type() == pugi::node_element && isUser(node)) open = node;
  if (!open) return open;
  const std::ptrdiff_t start = open.offset_debug();
  if (start < 0 || damage < start) return open;
  const std::string_view span(text.data() + start, static_cast<std::size_t>(damage - start));
  const std::size_t tagEnd = span.find('>');
  if (tagEnd != std::string_view::npos && tagEnd > 0 && span[tagEnd - 1] == '/') return {};
  if (span.find("</User") != std::string_view::npos) return {};
  return open;
}

}  // namespace admin_data_detail

using namespace admin_data_detail;

std::string AdminConsoleDataParseOperation::itemKey(std::string_view name, const Attributes& attributes) {
  if (name == "nxttrftime" || name == "email" || name == "mailnoti" || name == "freq") {
    const auto set = attributes.find("bksetname");
    return std::string(name) + "_" + (set == attributes.end() ? std::string("(null)") : set->second);
  }
  if (name == "DefaultBackupSet" || name == "LocalBackupSet") {
    const auto type = attributes.find("type");
    if (type != attributes.end() && type->second == "bkpset") return {};
  }
  return std::string(name);
}

AdminConsoleDataParseOperation::AdminConsoleDataParseOperation(std::string_view xmlData) : xmlData_(xmlData) {
  if (xmlData_.size() > kMaxBytes) return;
  pugi::xml_document document;
  // No DTD is read, so no declared entity is ever expanded.
  const pugi::xml_parse_result result =
      document.load_buffer(xmlData_.data(), xmlData_.size(), pugi::parse_default & ~pugi::parse_doctype);
  const pugi::xml_node dropped = result ? pugi::xml_node() : openUser(document, xmlData_, result.offset);

  std::vector<AdminConsoleData> records;
  std::map<std::string, Items> dict;
  struct Step {
    pugi::xml_node node;
    std::size_t depth;
    bool end;
  };
  std::vector<Step> stack;
  for (pugi::xml_node child = document.last_child(); child; child = child.previous_sibling())
    stack.push_back({child, 1, false});
  // The user being filled: its id and items.
  std::optional<std::pair<std::string, Items>> current;
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    if (step.depth > kMaxDepth) {
      parsedDict_.clear();
      return;
    }
    if (step.node.type() != pugi::node_element) continue;
    if (step.end) {
      if (isUser(step.node) && current && step.node != dropped) {
        AdminConsoleData record;
        record.user = current->first;
        records.push_back(std::move(record));
        dict[current->first] = std::move(current->second);
      }
      if (isUser(step.node)) current.reset();
      continue;
    }
    if (isUser(step.node)) {
      const pugi::xml_attribute id = step.node.attribute("id");
      if (id) current.emplace(id.value(), Items());
      else current.reset();
    } else if (current) {
      const Attributes attributes = attributesOf(step.node);
      const std::string key = itemKey(step.node.name(), attributes);
      if (!key.empty()) current->second[key] = attributes;
    }
    stack.push_back({step.node, step.depth, true});
    for (pugi::xml_node child = step.node.last_child(); child; child = child.previous_sibling())
      stack.push_back({child, step.depth + 1, false});
  }
  parsedDict_ = std::move(dict);
  if (result) parsedData_ = std::move(records);
}

}  // namespace velmor::daemon
