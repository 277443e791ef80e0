#include "daemon/remote/ConsoleItemRecord.h"

#include "common/apphelpers/DKXMLParserController.h"
#include "common/foundation/XmlEscaping.h"

namespace velmor::daemon {

std::optional<ConsoleItemRecord::Attributes> ConsoleItemRecord::firstItem(std::string_view text) {
  velmor::DKXMLParserController parser(text);
  if (!parser.parseXML()) return std::nullopt;
  const auto first = parser.firstWithAttributes();
  if (first.empty()) return std::nullopt;
  return Attributes(first.begin(), first.end());
}

std::string ConsoleItemRecord::write(const Attributes& attributes) {
  std::string out = "<item";
  for (const auto& [name, value] : attributes) out += " " + name + "=\"" + velmor::escapedXmlAttributeValue(value) + "\"";
  return out + "/>";
}

std::optional<std::string> ConsoleItemRecord::value(const Attributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes)
    if (key == name) return value;
  return std::nullopt;
}

std::string ConsoleItemRecord::text(const Attributes& attributes, std::string_view name) {
  return value(attributes, name).value_or(std::string());
}

bool ConsoleItemRecord::has(const Attributes& attributes, std::string_view name) {
  return value(attributes, name).has_value();
}

long ConsoleItemRecord::number(const std::string& value) {
  try {
    return std::stol(value);
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace velmor::daemon
