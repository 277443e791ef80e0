/*
 * Turns a text made of message ids into readable text by looking each line up in a table.
 * GetMessageforID loads the table once per call, cuts the text into lines, takes off a "::" suffix
 * first and then splits the id from its "||" arguments. The results are joined in order. One
 * failed lookup drops what was built so far and gives back the argument itself, so a missing table
 * leaves every text unchanged.
 */
#include "monitor/link/MonitorMessageTexts.h"

#include <utility>
#include <vector>

#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {
namespace texts_detail {

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
}

// The pointer belongs to the table's own entry, so the table must outlive its use.
const std::string* textOf(const platform::PlistDict& table, const std::string& key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : it->second.asString();
}

}  // namespace texts_detail

MonitorMessageTexts::MonitorMessageTexts(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.table) sources_.table = &MonitorMessageTexts::bundleTable;
}

std::optional<platform::PlistDict> MonitorMessageTexts::bundleTable() {
  const std::string path = platform::Bundle::main().pathForResource("MonitorMessages", "plist");
  if (path.empty()) return std::nullopt;
  return platform::PropertyList::readDictionary(path);
}

std::string MonitorMessageTexts::GetMessageforID(std::string_view argument) const {
  const platform::PlistDict table = sources_.table().value_or(platform::PlistDict{});
  std::string result;
  for (std::string line : texts_detail::splitAt(argument, "\n")) {
    std::string suffix;
    bool hasSuffix = false;
    if (line.find("::") != std::string::npos) {
      auto parts = texts_detail::splitAt(line, "::");
      const std::string entry = sources_.syncFolderEntry ? sources_.syncFolderEntry() : std::string();
      suffix = entry + parts[1];
      hasSuffix = true;
      line = parts[0];
    }
    auto parts = texts_detail::splitAt(line, "||");
    if (parts.size() >= 2 && parts.size() <= 5) {
      // The number in the key counts the arguments, not the pieces: "N1025||3||/home/ann" splits
      // into three and looks up "N1025-2". Lines with more than four arguments go to the plain
      // lookup below, whole.
      const std::string key = platform::format("%@-%ld", parts[0], static_cast<long>(parts.size() - 1));
      const std::string* text = texts_detail::textOf(table, key);
      // An id without a text for that many arguments is as unknown as any other.
      if (!text) return std::string(argument);
      std::vector<platform::FormatArg> args(parts.begin() + 1, parts.end());
      result += platform::formatString(*text + "\n", args);
    } else {
      const std::string* text = texts_detail::textOf(table, line);
      if (!text) return std::string(argument);
      result += *text;
      if (line != "T1001") result += "\n";
    }
    if (hasSuffix) result += "::" + suffix;
  }
  return result;
}

}  // namespace velmor::monitor
