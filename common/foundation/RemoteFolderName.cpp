#include "common/foundation/RemoteFolderName.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace velmor {

namespace remote_folder_name_detail {

struct Character {
  UChar32 code;
  std::string_view bytes;
};

// The characters of a UTF-8 text; an invalid byte is left out.
std::vector<Character> charactersOf(std::string_view text) {
  std::vector<Character> out;
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(text.size());) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, static_cast<std::int32_t>(text.size()), c);
    if (c >= 0) out.push_back({c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start))});
  }
  return out;
}

bool isAlphanumeric(UChar32 c) {
  const auto mask = U_GET_GC_MASK(c);
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}
bool isSymbol(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }
bool isNonBase(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }

template <typename Test>
void trimEnds(std::vector<Character>& characters, Test trimmed) {
  std::size_t first = 0, end = characters.size();
  while (first < end && trimmed(characters[first].code)) ++first;
  while (end > first && trimmed(characters[end - 1].code)) --end;
  characters = std::vector<Character>(characters.begin() + static_cast<std::ptrdiff_t>(first),
                                      characters.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace remote_folder_name_detail

std::string getRemoteFolderName(std::string_view computerName) {
  using namespace remote_folder_name_detail;
  // A last word in parentheses is the counter the system adds to a repeated name.
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at <= computerName.size();) {
    const std::size_t blank = std::min(computerName.find(' ', at), computerName.size());
    words.push_back(computerName.substr(at, blank - at));
    at = blank + 1;
  }
  if (const std::string_view last = words.back(); !last.empty() && last.front() == '(' && last.back() == ')')
    words.pop_back();
  std::string joined;
  for (std::size_t i = 0; i < words.size(); ++i) joined.append(i ? " " : "").append(words[i]);

  static constexpr char32_t kRemoved[] = U"$%^`~!#&*()[]?;<>\u2019 '";
  std::vector<Character> kept;
  for (const Character& c : charactersOf(joined))
    if (std::u32string_view(kRemoved).find(static_cast<char32_t>(c.code)) == std::u32string_view::npos)
      kept.push_back(c);
  trimEnds(kept, [](UChar32 c) { return !isAlphanumeric(c); });
  trimEnds(kept, isSymbol);
  trimEnds(kept, isNonBase);
  std::string out;
  for (const Character& c : kept) out.append(c.bytes);
  return out;
}

}  // namespace velmor
