#include "common/logging/LogParseOperation.h"

#include <sys/stat.h>

#include <algorithm>
#include <pugixml.hpp>

#include "platform/Paths.h"

namespace velmor {
namespace logparsedetail {

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// An element's name in lower case; the usual all-lower name is taken as it is, with no copy.
std::string_view lowerName(const char* name, std::string& scratch) {
  const std::string_view view(name);
  if (std::none_of(view.begin(), view.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return view;
  scratch = lowerAscii(std::string(view));
  return scratch;
}

// usersRoot: the parent of the home folder, with a "/" after it. The text rule is asked first, so a path
// below the users' folder (every session log of the user's) costs no look-up on the disk.
std::string homeRelativeLogFile(const std::string& path, const std::string& home, const std::string& usersRoot) {
  struct stat st {};
  // Only absolute paths name a place; "No File" and the like stay as written.
  if (path.empty() || path.front() != '/' || path.find(usersRoot) != std::string::npos ||
      ::lstat(path.c_str(), &st) == 0)
    return path;
  return platform::Paths::standardize(home + path);
}

}  // namespace logparsedetail


int LogParseOperation::elementDepth(std::string_view text) {
  int depth = 0, deepest = 0;
  for (std::size_t i = text.find('<'); i != std::string_view::npos && i + 1 < text.size();
       i = text.find('<', i + 1)) {
    const char next = text[i + 1];
    if (next == '/') {
      --depth;
    } else if (next != '?' && next != '!') {
      const std::size_t end = text.find('>', i);
      if (end == std::string_view::npos) break;
      if (text[end - 1] != '/') deepest = std::max(deepest, ++depth);
      i = end;
    }
  }
  return deepest;
}

LogParseOperation::LogParseOperation(std::string_view xmlData, const std::optional<std::string>& homeFolder) {
  if (xmlData.size() > kMaxIndexBytes || elementDepth(xmlData) >= kMaxIndexDepth) return;
  pugi::xml_document document;
  if (!document.load_buffer(xmlData.data(), xmlData.size(), pugi::parse_default)) return;
  std::vector<LogNode> records;
  const std::string usersRoot =
      homeFolder ? platform::Paths::parent(platform::Paths::standardize(*homeFolder)) + "/" : std::string();
  std::string scratch;
  // Room for every element of the lists at once, so the records are not moved as the list grows.
  std::size_t elements = 0;
  for (const pugi::xml_node list : document.children())
    for (pugi::xml_node child = list.first_child(); child; child = child.next_sibling()) ++elements;
  records.reserve(elements);
  // Sibling steps rather than child ranges: a call into the parser's library per node, not several.
  for (const pugi::xml_node list : document.children()) {
    if (list.type() != pugi::node_element) continue;
    for (pugi::xml_node record = list.first_child(); record; record = record.next_sibling()) {
      if (record.type() != pugi::node_element || logparsedetail::lowerName(record.name(), scratch) != "record")
        continue;
      LogNode node;
      for (pugi::xml_node element = record.first_child(); element; element = element.next_sibling()) {
        if (element.type() != pugi::node_element) continue;
        std::string* field = node.field(logparsedetail::lowerName(element.name(), scratch));
        if (!field) continue;
        // A value may come in several pieces (a CDATA section split around "]]>").
        field->clear();
        for (pugi::xml_node piece = element.first_child(); piece; piece = piece.next_sibling())
          if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata) *field += piece.value();
      }
      if (homeFolder) node.logfile = logparsedetail::homeRelativeLogFile(node.logfile, *homeFolder, usersRoot);
      records.push_back(std::move(node));
    }
  }
  parsedData_ = std::move(records);
}

}  // namespace velmor
