/*
 * Appends a JSON value as compact text to the caller's string, walking arrays and objects by
 * recursion. Strings are copied in runs found with JsonEventReader's scanners, escaping only what
 * JSON requires. Whatever this code does not write itself, such as floats and strings that are not
 * valid UTF-8, goes through the library's own dump.
 */
#include "common/foundation/JsonTextWriter.h"

#include <charconv>

#include "common/foundation/JsonEventReader.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

void appendByLibrary(const Json& value, std::string& out) {
  // Indent -1 means no added white space; the replace handler puts U+FFFD for invalid bytes where
  // the default would throw.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Number>
void appendNumber(Number number, std::string& out) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so to_chars
  // cannot run out of room.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

}  // namespace

bool JsonTextWriter::appendQuoted(const std::string& text, std::string& out) {
  const std::size_t start = out.size();
  out.push_back('"');
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at != end) {
    // A run that needs no escape is copied at once.
    const char* run = at;
    at = JsonEventReader::plainRunEnd(at, end);
    out.append(run, at);
    if (at == end) break;
    const auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      const std::size_t length = JsonEventReader::utf8SequenceLength(at, end);
      if (length == 0) {
        // Takes back the opening quote and all copied since, so the caller can append the whole
        // string another way.
        out.resize(start);
        return false;
      }
      out.append(at, length);
      at += length;
      continue;
    }
    ++at;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
      }
    }
  }
  out.push_back('"');
  return true;
}

void JsonTextWriter::append(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: appendNumber(value.get<Json::number_integer_t>(), out); return;
    case Json::value_t::number_unsigned: appendNumber(value.get<Json::number_unsigned_t>(), out); return;
    case Json::value_t::string:
      if (!appendQuoted(value.get_ref<const std::string&>(), out)) appendByLibrary(value, out);
      return;
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const Json& item : value.get_ref<const Json::array_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        // One call deeper per nesting level, so the value's depth decides the stack used.
        append(item, out);
      }
      out.push_back(']');
      return;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        // A key that is not valid UTF-8 is wrapped as a JSON string to get the same replacement as
        // a value.
        if (!appendQuoted(key, out)) appendByLibrary(Json(key), out);
        out.push_back(':');
        append(member, out);
      }
      out.push_back('}');
      return;
    }
    default: appendByLibrary(value, out); return;
  }
}

}  // namespace velmor
