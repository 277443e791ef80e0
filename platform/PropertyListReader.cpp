/*
 * Refuses empty and oversized input before either decoder sees it, then chooses the decoder by the
 * first six bytes; whatever does not start with "bplist" is read as XML.
 */
#include "platform/PropertyListReader.h"

#include "platform/BinaryPlistReader.h"
#include "platform/XmlPlistReader.h"

namespace platform {

PlistParseResult parsePropertyList(std::string_view bytes, const PlistLimits& limits) {
  if (bytes.empty()) return PlistParseResult::damaged("empty");
  if (bytes.size() > limits.maxBytes)
    return PlistParseResult::damaged("larger than " + std::to_string(limits.maxBytes) + " bytes");
  if (bytes.substr(0, 6) == "bplist") return BinaryPlistReader::read(bytes, limits);
  return XmlPlistReader::read(bytes, limits);
}

}  // namespace platform
