// Escaping of texts placed inside an XML attribute value written in double quotes: "&", the double quote,
// "'", "<" and ">" become entities, so no value can close its attribute or open an element. Line breaks
// stay as they are. Stateless.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

std::string escapedXmlAttributeValue(std::string_view text);

}  // namespace velmor
