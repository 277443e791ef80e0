#include "common/foundation/ClientLinkBodyParser.h"

#include <utility>

#include "common/foundation/BoundedJson.h"

namespace velmor {

ClientLinkBodyParser::Result ClientLinkBodyParser::parse(std::string_view body, const Limits& limits) {
  Result result;
  if (body.empty()) return result;
  // The frame's length already bounds the bytes.
  BoundedJson::Result parsed =
      BoundedJson::parse(body, {.maxBytes = body.size(), .maxDepth = limits.maxDepth, .maxValues = limits.maxValues});
  if (!parsed.parsed()) {
    switch (parsed.outcome) {
      case BoundedJson::Outcome::TooDeep: result.outcome = Outcome::TooDeep; break;
      case BoundedJson::Outcome::TooManyValues: result.outcome = Outcome::TooManyValues; break;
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
  if (type == json.end() || !type->is_string()) {
    result.outcome = Outcome::NotAMessage;
    return result;
  }
  ClientLinkMessage message;
  message.type = type->get<std::string>();
  // Moved, not copied: the body may be large.
  if (auto data = json.find("data"); data != json.end()) {
    message.data = std::move(*data);
    message.hasData = true;
    json.erase(data);
  }
  message.body = std::move(json);
  result.outcome = Outcome::Parsed;
  result.message = std::move(message);
  return result;
}

std::string_view ClientLinkBodyParser::describe(Outcome outcome) {
  // The reader's own words, and one of the link's.
  using Bounded = BoundedJson::Outcome;
  switch (outcome) {
    case Outcome::Parsed: return BoundedJson::describe(Bounded::Parsed);
    case Outcome::Empty: return BoundedJson::describe(Bounded::Empty);
    case Outcome::NotJson: return BoundedJson::describe(Bounded::NotJson);
    case Outcome::TooDeep: return BoundedJson::describe(Bounded::TooDeep);
    case Outcome::TooManyValues: return BoundedJson::describe(Bounded::TooManyValues);
    case Outcome::NotAMessage: return "not a JSON object with a string \"type\"";
  }
  return "refused";
}

}  // namespace velmor
