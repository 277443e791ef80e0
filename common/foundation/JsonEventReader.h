// Reads JSON text (RFC 8259, UTF-8) in one pass and tells a handler each value as it is met, in the order
// and with the calls of the JSON library's event interface (null, boolean, number_integer, number_unsigned,
// number_float, string, start_object, key, end_object, start_array, end_array), so the handlers written for
// the library's own event parser work unchanged. It accepts and refuses what the library's strict parse
// does, and reads numbers and strings to the same values; it only spends far less on each text, which
// matters for the many short messages of the client link. Nesting is followed on a stack of its own, never
// by recursion, so the handler alone decides how deep a text may go. Stateless; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor {

class JsonEventReader {
 public:
  // The whole text, a byte order mark allowed before it and nothing but white space after it. False when the
  // text is not JSON or a call of the handler answered false; the events until then have been told.
  template <class Handler>
  static bool read(std::string_view text, Handler& handler);

  // The length of the UTF-8 sequence that starts at `at` (RFC 3629: no overlong forms, no surrogates,
  // nothing past U+10FFFF), 0 when the bytes there are not one. Requires: at < end.
  static std::size_t utf8SequenceLength(const char* at, const char* end);
  // The end of the run from `at` of printable ASCII that a JSON string holds as it is (no quote, backslash,
  // control character or byte past ASCII).
  static const char* plainRunEnd(const char* at, const char* end) {
    while (at != end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
      ++at;
    }
    return at;
  }

 private:
  struct Cursor {
    const char* at;
    const char* end;
    bool atEnd() const { return at == end; }
    void skipSpace() {
      while (at != end && (*at == ' ' || *at == '\n' || *at == '\r' || *at == '\t')) ++at;
    }
  };
  enum class Number { Invalid, Signed, Unsigned, Float };
  struct NumberValue {
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0;
  };

  // The text of a string after its opening quote, unescaped into `out`; the cursor ends past the closing
  // quote. False for a control character, a bad escape or surrogate, or bytes that are not UTF-8.
  static bool readString(Cursor& cursor, std::string& out);
  // The number at the cursor; its text is kept in `text` for the handler's float call.
  static Number readNumber(Cursor& cursor, NumberValue& value, std::string& text);
  static bool readLiteral(Cursor& cursor, std::string_view word);

  template <class Handler>
  static bool readKey(Cursor& cursor, Handler& handler, std::string& buffer);
};

template <class Handler>
bool JsonEventReader::readKey(Cursor& cursor, Handler& handler, std::string& buffer) {
  cursor.skipSpace();
  if (cursor.atEnd() || *cursor.at != '"') return false;
  ++cursor.at;
  buffer.clear();
  if (!readString(cursor, buffer) || !handler.key(buffer)) return false;
  cursor.skipSpace();
  if (cursor.atEnd() || *cursor.at != ':') return false;
  ++cursor.at;
  return true;
}

template <class Handler>
bool JsonEventReader::read(std::string_view text, Handler& handler) {
  Cursor cursor{text.data(), text.data() + text.size()};
  // A byte order mark may lead the text; its first byte alone is no JSON.
  if (!cursor.atEnd() && static_cast<unsigned char>(*cursor.at) == 0xEF) {
    if (text.substr(0, 3) != "\xEF\xBB\xBF") return false;
    cursor.at += 3;
  }
  // The open containers, innermost last: '{' or '['. A string holds the first few levels without allocating.
  std::string open;
  std::string buffer;
  std::string numberText;
  for (;;) {
    // A value.
    cursor.skipSpace();
    if (cursor.atEnd()) return false;
    switch (*cursor.at) {
      case '{':
        ++cursor.at;
        if (!handler.start_object(static_cast<std::size_t>(-1))) return false;
        cursor.skipSpace();
        if (!cursor.atEnd() && *cursor.at == '}') {
          ++cursor.at;
          if (!handler.end_object()) return false;
          break;
        }
        open.push_back('{');
        if (!readKey(cursor, handler, buffer)) return false;
        continue;
      case '[':
        ++cursor.at;
        if (!handler.start_array(static_cast<std::size_t>(-1))) return false;
        cursor.skipSpace();
        if (!cursor.atEnd() && *cursor.at == ']') {
          ++cursor.at;
          if (!handler.end_array()) return false;
          break;
        }
        open.push_back('[');
        continue;
      case '"':
        ++cursor.at;
        buffer.clear();
        if (!readString(cursor, buffer) || !handler.string(buffer)) return false;
        break;
      case 't':
        if (!readLiteral(cursor, "true") || !handler.boolean(true)) return false;
        break;
      case 'f':
        if (!readLiteral(cursor, "false") || !handler.boolean(false)) return false;
        break;
      case 'n':
        if (!readLiteral(cursor, "null") || !handler.null()) return false;
        break;
      default: {
        NumberValue value;
        switch (readNumber(cursor, value, numberText)) {
          case Number::Invalid: return false;
          case Number::Signed:
            if (!handler.number_integer(value.signedValue)) return false;
            break;
          case Number::Unsigned:
            if (!handler.number_unsigned(value.unsignedValue)) return false;
            break;
          case Number::Float:
            if (!handler.number_float(value.floatValue, numberText)) return false;
            break;
        }
      }
    }
    // After a value: the containers it ends, then the next member or item.
    for (;;) {
      cursor.skipSpace();
      if (open.empty()) return cursor.atEnd();
      if (cursor.atEnd()) return false;
      const char c = *cursor.at++;
      const bool inObject = open.back() == '{';
      if (c == ',') {
        if (inObject && !readKey(cursor, handler, buffer)) return false;
        break;
      }
      if (c != (inObject ? '}' : ']')) return false;
      open.pop_back();
      if (!(inObject ? handler.end_object() : handler.end_array())) return false;
    }
  }
}

}  // namespace velmor
