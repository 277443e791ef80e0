// Writes a JSON value as the JSON library's dump() does with no indentation, the bytes of UTF-8 texts kept as
// they are and invalid UTF-8 replaced rather than thrown, at a fraction of its cost for the usual values of
// the client link's messages: objects, arrays, whole numbers and texts that are valid UTF-8. A floating
// number, binary data or a text with invalid UTF-8 is written by the library itself, so every value reads
// back as the library writes it. Stateless; safe from any thread.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace velmor {

class JsonTextWriter {
 public:
  // Appends the text of `value` to `out`.
  static void append(const nlohmann::json& value, std::string& out);

 private:
  // Appends `text` quoted and escaped; false, with nothing appended, when it is not valid UTF-8.
  static bool appendQuoted(const std::string& text, std::string& out);
};

}  // namespace velmor
