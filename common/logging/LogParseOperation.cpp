#include "common/logging/LogParseOperation.h"

#include <sys/stat.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
  bool upper = false;
  std::size_t length = 0;
  for (; name[length] != '\0'; ++length) upper |= name[length] >= 'A' && name[length] <= 'Z';
  const std::string_view view(name, length);
  if (!upper) return view;
  scratch = lowerAscii(std::string(view));
  return scratch;
}

// usersRoot: the parent of the home folder, with a "/" after it. The text rule is asked first, so a path
// below the users' folder (every session log of the user's) costs no look-up on the disk.
void readHomeRelative(std::string& path, const std::string& home, const std::string& usersRoot) {
  struct stat st {};
  // Only absolute paths name a place; "No File" and the like stay as written.
  if (path.empty() || path.front() != '/' || path.find(usersRoot) != std::string::npos ||
      ::lstat(path.c_str(), &st) == 0)
    return;
  path = platform::Paths::standardize(home + path);
}

}  // namespace logparsedetail


// One pass over the text: outside a start tag only "<" matters, inside one only ">". Where SSE2 is at hand,
// sixteen bytes are tried at once for either character and only those places are looked at.
int LogParseOperation::elementDepth(std::string_view text) {
  const char* const s = text.data();
  const std::size_t n = text.size();
  int depth = 0, deepest = 0;
  bool inStartTag = false;
  // False once the scan ends: a "<" as the last character, or the end inside a start tag.
  const auto visit = [&](std::size_t i) {
    if (!inStartTag) {
      if (s[i] != '<') return true;
      if (i + 1 >= n) return false;
      const char next = s[i + 1];
      if (next == '/') {
        --depth;
      } else if (next != '?' && next != '!') {
        inStartTag = true;
      }
    } else if (s[i] == '>') {
      if (s[i - 1] != '/') deepest = std::max(deepest, ++depth);
      inStartTag = false;
    }
    return true;
  };
  std::size_t at = 0;
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('<');
  const __m128i close = _mm_set1_epi8('>');
  for (; at + 16 <= n; at += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    auto marks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, open), _mm_cmpeq_epi8(chunk, close))));
    for (; marks != 0; marks &= marks - 1)
      if (!visit(at + static_cast<std::size_t>(__builtin_ctz(marks)))) return deepest;
  }
#endif
  for (; at < n; ++at)
    if ((s[at] == '<' || s[at] == '>') && !visit(at)) return deepest;
  return deepest;
}

LogParseOperation::LogParseOperation(std::string_view xmlData, const std::optional<std::string>& homeFolder) {
  if (xmlData.size() > kMaxIndexBytes) return;
  std::string text(xmlData);
  parse(text, homeFolder);
}

LogParseOperation LogParseOperation::ofOwnedText(std::string xmlData, const std::optional<std::string>& homeFolder) {
  LogParseOperation operation;
  operation.parse(xmlData, homeFolder);
  return operation;
}

void LogParseOperation::parse(std::string& xmlData, const std::optional<std::string>& homeFolder) {
  if (xmlData.size() > kMaxIndexBytes || elementDepth(xmlData) >= kMaxIndexDepth) return;
  pugi::xml_document document;
  // The values are copied into the records before the text goes, so the parse may work in the text itself.
  if (!document.load_buffer_inplace(xmlData.data(), xmlData.size(), pugi::parse_default)) return;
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
      LogNode& node = records.emplace_back();
      for (pugi::xml_node element = record.first_child(); element; element = element.next_sibling()) {
        // The default parse keeps elements and texts alone, and a text has no name: no field is a text's.
        std::string* field = node.field(logparsedetail::lowerName(element.name(), scratch));
        if (!field) continue;
        // A value may come in several pieces (a CDATA section split around "]]>").
        field->clear();
        for (pugi::xml_node piece = element.first_child(); piece; piece = piece.next_sibling()) {
          const pugi::xml_node_type type = piece.type();
          if (type == pugi::node_pcdata || type == pugi::node_cdata) field->append(piece.value());
        }
      }
      if (homeFolder) logparsedetail::readHomeRelative(node.logfile, *homeFolder, usersRoot);
    }
  }
  parsedData_ = std::move(records);
}

}  // namespace velmor
