#include "common/foundation/DKSYNCParser.h"

#include <cstdint>
#include <vector>

#include "platform/TextCodecs.h"

namespace velmor {

namespace {

using Columns = std::span<const std::string_view>;

constexpr std::string_view kFileTransfer[] = {"offset",   "size",        "tottrf_sz", "tot_sz",
                                              "cum_size", "per",         "rate_trf",  "remain_time",
                                              "trf_type", "fname"};
constexpr std::string_view kSearch[] = {"mod_time", "size", "file_ver", "in_trash", "fname"};
constexpr std::string_view kRemoteList[] = {"perm", "size", "file_ver", "mod_time", "fname"};
constexpr std::string_view kVersionsList[] = {"mod_time", "size", "ver"};
constexpr std::string_view kDeletionList[] = {"op", "fname"};
constexpr std::string_view kQuotaInfo[] = {"quota_used", "files_count"};
constexpr std::string_view kFolderSizeInfo[] = {"folder_size", "files_count"};
constexpr std::string_view kListing[] = {"mod_time", "size", "file_ver", "in_trash", "fname", "index", "fnameOld"};
constexpr std::string_view kSearchOld[] = {"perm", "size", "mod_time", "fname"};

// Stands in for the fifth field that some progress lines leave out.
constexpr std::string_view kMissingFifthField = "[              0";

std::string_view afterFirstBracket(std::string_view piece) {
  const std::size_t open = piece.find('[');
  return open == std::string_view::npos ? piece : piece.substr(open + 1);
}

bool shorterThanTwoCharacters(std::string_view line) {
  // Counts characters, not bytes: the lead bytes of UTF-8 sequences.
  int count = 0;
  for (const char c : line) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++count >= 2) return false;
  }
  return true;
}

void appendCodePoint(std::string& out, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;  // no such character
  platform::appendUtf8(out, c);
}

int digitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::span<const std::string_view> DKSYNCParser::HeadderForType(int columnOption, SyncParserBuild build) {
  switch (columnOption) {
    case 0:
    case 7:
      return kFileTransfer;
    case 1:
      return kSearch;
    case 2:
      return kRemoteList;
    case 3:
      return kVersionsList;
    case 4:
      return kDeletionList;
    case 5:
      return kQuotaInfo;
    case 6:
      return kFolderSizeInfo;
    case 8:
      return build == SyncParserBuild::application ? Columns(kListing) : Columns(kSearchOld);
    case 9:
      return build == SyncParserBuild::application ? Columns(kSearchOld) : Columns();
    default:
      return {};
  }
}

int DKSYNCParser::ParseLineStr(std::string_view line, DataHandler& handler, int columnOption,
                               SyncParserBuild build) {
  handler.ClearData();
  if (shorterThanTwoCharacters(line)) return kTooShort;
  if (line[0] == '[') {
    const Columns columns = HeadderForType(columnOption, build);
    if (columns.empty()) return kTooShort;  // this option expects XML lines only
    return FlatParseStringData(line, handler, columns);
  }
  if (line[0] == '<') return xmlParseStringData(line, handler);
  if (build == SyncParserBuild::daemon) {
    const std::size_t open = line.find('<');
    if (open != std::string_view::npos && line.find('>') != std::string_view::npos)
      return xmlParseStringData(line.substr(open), handler);
  }
  return kNotARecord;
}

int DKSYNCParser::FlatParseStringData(std::string_view line, DataHandler& handler, Columns columns) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t close = line.find(']', start);
    pieces.push_back(line.substr(start, close == std::string_view::npos ? std::string_view::npos : close - start));
    if (close == std::string_view::npos) break;
    start = close + 1;
  }
  // Counted before the empty pieces go: nine fields and a closing "]" lack the fifth field.
  if (pieces.size() == 10) pieces.insert(pieces.begin() + 4, kMissingFifthField);
  std::erase_if(pieces, [](std::string_view piece) { return piece.empty(); });
  if (columns.empty() || pieces.size() < columns.size()) return kTooShort;

  const std::size_t last = columns.size() - 1;
  for (std::size_t i = 0; i < last; ++i) handler.Data(afterFirstBracket(pieces[i]), columns[i]);
  // The last column takes the rest of the line, so "]" inside a file name survives.
  std::string rest(afterFirstBracket(pieces[last]));
  for (std::size_t i = last + 1; i < pieces.size(); ++i) {
    rest += ']';
    rest.append(pieces[i]);
  }
  handler.Data(rest, columns[last]);
  return kParsed;
}

long DKSYNCParser::LocateNextDataLocation(std::string_view line, std::size_t from) {
  if (from >= line.size()) return -1;
  if (line[from] == '>' || line.substr(from, 2) == "/>") return 0;
  bool inQuotes = false;
  for (std::size_t i = from; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && (c == ' ' || (c == '/' && i + 1 < line.size() && line[i + 1] == '>'))) {
      return static_cast<long>(i + 1);
    }
  }
  return static_cast<long>(line.size() + 1);
}

int DKSYNCParser::ExtractData(std::string_view token, std::string& key, std::string& data) {
  const std::size_t equals = token.find('=');
  if (equals == std::string_view::npos) return -1;
  key.assign(token.substr(0, equals));
  // Drops the name, "=", the opening quote and the closing quote with the blank or "/" after it; a token
  // too short for that gives an empty value and is never read outside.
  const std::size_t start = equals + 2;
  if (token.size() < equals + 4) {
    data.clear();
  } else {
    data.assign(token.substr(start, token.size() - equals - 4));
  }
  return 0;
}

int DKSYNCParser::xmlParseStringData(std::string_view line, DataHandler& handler) {
  std::size_t location = 0;
  while (true) {
    const long next = LocateNextDataLocation(line, location);
    if (next <= 0) break;
    // A token that runs to the end of the line (an element closed by a bare ">") is not delivered.
    if (static_cast<std::size_t>(next) <= line.size()) {
      const std::string_view token = line.substr(location, static_cast<std::size_t>(next) - location);
      // Split as ExtractData does, without copies; only a value holding "&" needs decoding.
      const std::size_t equals = token.find('=');
      if (equals != std::string_view::npos) {
        const std::string_view key = token.substr(0, equals);
        const std::string_view data =
            token.size() < equals + 4 ? std::string_view() : token.substr(equals + 2, token.size() - equals - 4);
        if (data.find('&') == std::string_view::npos)
          handler.Data(data, key);
        else
          handler.Data(stringByDecodingXMLEntities(data), key);
      }
    }
    location = static_cast<std::size_t>(next);
  }
  return kParsed;
}

std::string DKSYNCParser::stringByDecodingXMLEntities(std::string_view text) {
  static constexpr struct {
    std::string_view entity;
    char character;
  } kNamed[] = {{"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};

  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::string_view rest = text.substr(amp);

    bool named = false;
    for (const auto& [entity, character] : kNamed) {
      if (rest.starts_with(entity)) {
        out += character;
        i = amp + entity.size();
        named = true;
        break;
      }
    }
    if (named) continue;

    if (rest.starts_with("&#")) {
      std::size_t j = amp + 2;
      const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
      if (hex) ++j;
      std::uint32_t value = 0;
      std::size_t k = j;
      for (int d; k < text.size() && (d = digitValue(text[k], hex)) >= 0; ++k) {
        value = value > 0x10FFFF ? value : value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      }
      if (k > j) {
        appendCodePoint(out, value);  // the whole code point, also above U+FFFF
        i = k < text.size() && text[k] == ';' ? k + 1 : k;
        continue;
      }
    }
    // Not an entity this decoder knows: the "&" stays and the scan goes on after it.
    out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace velmor
