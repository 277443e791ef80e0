// The record syntax of the web console's channels: one element `<item name="value" .../>` per record,
// attributes in the writer's order, several records each followed by CR LF. The writer escapes every value
// (& " ' < >), so no value can add an attribute or an element; the reader takes the first item of a text.
// Stateless; safe to call from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::daemon {

class ConsoleItemRecord {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;

  // The attributes of the first element of the text that has any, by name; nullopt when there is none or
  // the text is not XML. As XML readers do, line breaks and tabs in values read as blanks.
  static std::optional<Attributes> firstItem(std::string_view text);
  // "<item a="1" b="2"/>" with every value escaped.
  static std::string write(const Attributes& attributes);
  // The value of a name in attributes, or nullopt.
  static std::optional<std::string> value(const Attributes& attributes, std::string_view name);
  // The value of a name, or "" when it is missing.
  static std::string text(const Attributes& attributes, std::string_view name);
  static bool has(const Attributes& attributes, std::string_view name);
  // A value read as a whole number; 0 when it is not one.
  static long number(const std::string& value);
};

}  // namespace velmor::daemon
