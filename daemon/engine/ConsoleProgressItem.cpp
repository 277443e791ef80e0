#include "daemon/engine/ConsoleProgressItem.h"

#include "common/foundation/XmlEscaping.h"

namespace velmor::daemon {
namespace console_progress_item {

// The element with its desc and the progress fields; every value escaped.
std::string element(std::string_view desc, const ConsoleProgressItem::Progress& p, std::string_view opType,
                    std::string_view username, std::string_view prgtype) {
  std::string out = "<item";
  const auto attribute = [&out](const char* name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    out += escapedXmlAttributeValue(value);
    out += '"';
  };
  attribute("desc", desc);
  attribute("fname", p.fname);
  attribute("type", p.type);
  attribute("fsize", p.fsize);
  attribute("cumsize", p.cumsize);
  attribute("totrfsize", p.totrfsize);
  attribute("trfrate", p.trfrate);
  attribute("totpers", p.totpers);
  attribute("telapse", p.telapse);
  attribute("tleft", p.tleft);
  attribute("bckstart", "0");
  attribute("opType", opType);
  attribute("username", username);
  attribute("prgtype", prgtype);
  out += " />";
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
