#include "daemon/engine/ConsoleProgressItem.h"

#include <utility>
#include <vector>

#include "common/foundation/XmlEscaping.h"

namespace velmor::daemon {
namespace console_progress_item {

// The item's attributes in the element's order; the values as they are.
std::vector<std::pair<const char*, std::string_view>> fields(std::string_view desc, const ConsoleProgressItem::Progress& p,
                                                             std::string_view opType, std::string_view username,
                                                             std::string_view prgtype) {
  return {{"desc", desc},         {"fname", p.fname},     {"type", p.type},       {"fsize", p.fsize},
          {"cumsize", p.cumsize}, {"totrfsize", p.totrfsize}, {"trfrate", p.trfrate}, {"totpers", p.totpers},
          {"telapse", p.telapse}, {"tleft", p.tleft},     {"bckstart", "0"},      {"opType", opType},
          {"username", username}, {"prgtype", prgtype}};
}

// The element with its desc and the progress fields; every value escaped.
std::string element(std::string_view desc, const ConsoleProgressItem::Progress& p, std::string_view opType,
                    std::string_view username, std::string_view prgtype) {
  std::string out = "<item";
  for (const auto& [name, value] : fields(desc, p, opType, username, prgtype)) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapedXmlAttributeValue(value);
    out += '"';
  }
  out += " />";
  return out;
}

nlohmann::json attributes(std::string_view desc, const ConsoleProgressItem::Progress& p, std::string_view opType,
                          std::string_view username, std::string_view prgtype) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : fields(desc, p, opType, username, prgtype)) out[name] = std::string(value);
  return out;
}

std::string textOf(const platform::PlistDict& data, const char* key) {
  const auto it = data.find(key);
  return it == data.end() ? std::string() : it->second.stringValue();
}

}  // namespace console_progress_item

std::string ConsoleProgressItem::preparing(std::string_view opType, std::string_view username,
                                           std::string_view prgtype) {
  return console_progress_item::element("MSG_PREP_FILE_LIST", {}, opType, username, prgtype);
}

std::string ConsoleProgressItem::progress(const Progress& values, std::string_view opType, std::string_view username,
                                          std::string_view prgtype) {
  return console_progress_item::element("", values, opType, username, prgtype);
}

std::string ConsoleProgressItem::stop(std::string_view opType, std::string_view username, std::string_view prgtype) {
  return console_progress_item::element("?stop", {}, opType, username, prgtype);
}

nlohmann::json ConsoleProgressItem::preparingAttributes(std::string_view opType, std::string_view username,
                                                        std::string_view prgtype) {
  return console_progress_item::attributes("MSG_PREP_FILE_LIST", {}, opType, username, prgtype);
}

nlohmann::json ConsoleProgressItem::progressAttributes(const Progress& values, std::string_view opType,
                                                       std::string_view username, std::string_view prgtype) {
  return console_progress_item::attributes("", values, opType, username, prgtype);
}

nlohmann::json ConsoleProgressItem::stopAttributes(std::string_view opType, std::string_view username,
                                                   std::string_view prgtype) {
  return console_progress_item::attributes("?stop", {}, opType, username, prgtype);
}

std::string ConsoleProgressItem::typeForTransferMode(std::string_view mode) {
  if (mode == "[Full Restore]" || mode == "[Full Backup]" || mode == "Full") return "1";
  if (mode == "[Incremental Restore]" || mode == "[Incremental Backup]" || mode == "INCREMENTAL") return "2";
  if (mode == "[Sync File]") return "4";
  return {};
}

ConsoleProgressItem::Progress ConsoleProgressItem::fromProgressData(const platform::PlistDict& data,
                                                                    std::string_view modeKey) {
  using console_progress_item::textOf;
  Progress p;
  p.fname = textOf(data, "filename");
  p.type = typeForTransferMode(textOf(data, std::string(modeKey).c_str()));
  p.fsize = textOf(data, "Remotefilesize");
  p.cumsize = textOf(data, "RemoteCumulativeSize");
  p.totrfsize = textOf(data, "RemoteTotalSize");
  p.trfrate = textOf(data, "RemoteTransferSpeed");
  p.totpers = textOf(data, "RemotePercentage");
  p.telapse = textOf(data, "elapsedtime");
  p.tleft = textOf(data, "estimatedTime");
  return p;
}

}  // namespace velmor::daemon
