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

}  // namespace velmor::daemon
