/*
 * Checks a frame body in up to two passes and splits it into a message. A body over
 * maxShortBodyBytes is first scanned by TypeScanner, which builds no JSON value, and goes on only
 * if its type is listed in longBodyTypes. BoundedJson then builds the value under the limits, and
 * parse takes "type" and "data" out of it. Both passes let the last of repeated keys win, so they
 * agree on the type.
 */
#include "common/foundation/ClientLinkBodyParser.h"

#include <algorithm>
#include <utility>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/JsonEventReader.h"

namespace velmor {
namespace {

using Json = nlohmann::json;

// Follows the events without keeping any value, only the top-level "type" when it is a string (the last
// one, as the value keeps the last of repeated keys).
class TypeScanner {
 public:
  explicit TypeScanner(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(Json::number_integer_t) { return value(); }
  bool number_unsigned(Json::number_unsigned_t) { return value(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return value(); }
  bool string(Json::string_t& text) {
    // atType_ can be set only by a key of the outermost object, so a "type" inside "data", read at
    // depth 2, is passed over.
    if (depth_ == 1 && atType_) {
      type_ = std::move(text);
      atType_ = false;
      return true;
    }
    return value();
  }
  bool binary(Json::binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(true); }
  bool key(Json::string_t& text) {
    // Set by the key and cleared by the value that follows, so it marks exactly one value.
    atType_ = depth_ == 1 && text == "type";
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  bool rootIsObject() const { return rootIsObject_; }
  // Holds after a refused opening because open() counts the level before comparing. With maxDepth
  // 2, the third bracket leaves depth_ at 3.
  bool tooDeep() const { return depth_ > maxDepth_; }
  // Moves the text out, so call it once, after the read.
  std::optional<std::string> type() { return std::move(type_); }

 private:
  bool value() {
    // A "type" that is no string makes the body no message, whatever came before.
    if (depth_ == 1 && atType_) type_.reset();
    atType_ = false;
    return true;
  }
  // value() must run before the depth rises. In {"type":"a","type":{}} the second "type" is a
  // container seen at depth 1, which resets type_; counted first, it would be at depth 2 and "a"
  // would survive.
  bool open(bool object) {
    if (depth_ == 0) rootIsObject_ = object;
    value();
    return ++depth_ <= maxDepth_;
  }
  bool close() {
    --depth_;
    return true;
  }

  const std::size_t maxDepth_;
  std::size_t depth_ = 0;
  bool atType_ = false;
  bool rootIsObject_ = false;
  std::optional<std::string> type_;
};

// The type of a body, or nullopt with why it is no message.
std::optional<std::string> scanType(std::string_view body, std::size_t maxDepth,
                                    ClientLinkBodyParser::Outcome& why) {
  TypeScanner scanner(maxDepth);
  bool complete = false;
  try {
    complete = JsonEventReader::read(body, scanner);
  } catch (const std::exception&) {
    complete = false;
  }
  using Outcome = ClientLinkBodyParser::Outcome;
  // Depth is asked first, since a stop for depth also leaves the read incomplete. NotAMessage is
  // stored even when a type is found; it means something only with nullopt.
  why = scanner.tooDeep() ? Outcome::TooDeep : !complete ? Outcome::NotJson : Outcome::NotAMessage;
  if (!complete || !scanner.rootIsObject()) return std::nullopt;
  return scanner.type();
}

}  // namespace

// Applies maxDepth alone of the limits, so a body whose type is found here can still be refused by
// parse().
std::optional<std::string> ClientLinkBodyParser::typeOf(std::string_view body, const Limits& limits) {
  Outcome why;
  return scanType(body, limits.maxDepth, why);
}

ClientLinkBodyParser::Result ClientLinkBodyParser::parse(std::string_view body, const Limits& limits) {
  Result result;
  if (body.empty()) return result;
  // An empty longBodyTypes switches the length rule off, and every body goes straight to the
  // build.
  if (body.size() > limits.maxShortBodyBytes && !limits.longBodyTypes.empty()) {
    // Found without building anything: a long body of a type that carries only a few names costs no more
    // than its scan.
    const auto type = scanType(body, limits.maxDepth, result.outcome);
    // scanType has already put the reason in result.outcome. When a type is found, that field
    // holds NotAMessage for the moment, and each return below overwrites it.
    if (!type) return result;
    if (std::find(limits.longBodyTypes.begin(), limits.longBodyTypes.end(), *type) == limits.longBodyTypes.end()) {
      result.outcome = Outcome::TooLongForType;
      return result;
    }
  }
  // The frame's length already bounds the bytes.
  BoundedJson::Result parsed = BoundedJson::parse(body, {.maxBytes = body.size(),
                                                         .maxDepth = limits.maxDepth,
                                                         .maxValues = limits.maxValues,
                                                         .maxHeldBytes = limits.maxBytes});
  if (!parsed.parsed()) {
    switch (parsed.outcome) {
      case BoundedJson::Outcome::TooDeep: result.outcome = Outcome::TooDeep; break;
      case BoundedJson::Outcome::TooManyValues: result.outcome = Outcome::TooManyValues; break;
      // limits.maxBytes was passed as maxHeldBytes: it bounds the memory of the built value, not
      // the length of the text.
      case BoundedJson::Outcome::TooMuchMemory: result.outcome = Outcome::TooLarge; break;
      // Empty and TooLarge cannot arrive here, as the body is not empty and its own size was given
      // as maxBytes.
      default: result.outcome = Outcome::NotJson; break;
    }
    return result;
  }
  nlohmann::json json = std::move(parsed.value);
  if (!json.is_object()) {
    result.outcome = Outcome::NotAMessage;
    return result;
  }
  auto type = json.find("type");
  // Needed for short bodies, which skip the scan.
  if (type == json.end() || !type->is_string()) {
    result.outcome = Outcome::NotAMessage;
    return result;
  }
  ClientLinkMessage message;
  // A copy, so "type" also stays in message.body.
  message.type = type->get<std::string>();
  // Moved, not copied: the body may be large.
  if (auto data = json.find("data"); data != json.end()) {
    message.data = std::move(*data);
    // Tells "data": null from a body without "data"; message.data alone may not.
    message.hasData = true;
    // Moving leaves a null member behind, which would otherwise remain in message.body.
    json.erase(data);
  }
  message.body = std::move(json);
  result.outcome = Outcome::Parsed;
  result.message = std::move(message);
  return result;
}

std::string_view ClientLinkBodyParser::describe(Outcome outcome) {
  // The reader's own words, and the link's.
  using Bounded = BoundedJson::Outcome;
  switch (outcome) {
    case Outcome::Parsed: return BoundedJson::describe(Bounded::Parsed);
    case Outcome::Empty: return BoundedJson::describe(Bounded::Empty);
    case Outcome::NotJson: return BoundedJson::describe(Bounded::NotJson);
    case Outcome::TooDeep: return BoundedJson::describe(Bounded::TooDeep);
    case Outcome::TooManyValues: return BoundedJson::describe(Bounded::TooManyValues);
    case Outcome::TooLarge: return "would take more memory than a message may";
    case Outcome::TooLongForType: return "too long for its type";
    case Outcome::NotAMessage: return "not a JSON object with a string \"type\"";
  }
  // Reached only by a value outside the enumerators.
  return "refused";
}

}  // namespace velmor
