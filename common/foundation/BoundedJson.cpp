#include "common/foundation/BoundedJson.h"

#include <string>
#include <utility>
#include <vector>

namespace velmor {
namespace {

using Json = nlohmann::json;
using Outcome = BoundedJson::Outcome;

// Builds the value as the events arrive and stops the parse the moment a limit is passed. The stack holds
// the open containers; a parent is never appended to while a child of it is open, so its pointer holds.
class LimitedBuilder {
 public:
  explicit LimitedBuilder(const BoundedJson::Limits& limits) : limits_(limits) {}

  bool null() { return add(Json(nullptr)) != nullptr; }
  bool boolean(bool value) { return add(Json(value)) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return add(Json(value)) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value)) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value)) != nullptr; }
  bool string(Json::string_t& value) { return add(Json(std::move(value))) != nullptr; }
  bool binary(Json::binary_t& value) { return add(Json::binary(std::move(value))) != nullptr; }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(Json::string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    if (outcome_ == Outcome::Parsed) outcome_ = Outcome::NotJson;
    return false;
  }

  Outcome outcome() const { return outcome_; }
  Json take() { return std::move(root_); }

 private:
  Json* add(Json value) {
    if (++values_ > limits_.maxValues) return refuse(Outcome::TooManyValues);
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      auto& items = parent.get_ref<Json::array_t&>();
      items.push_back(std::move(value));
      return &items.back();
    }
    Json& member = parent.get_ref<Json::object_t&>()[std::move(key_)];
    member = std::move(value);
    return &member;
  }
  bool open(Json::value_t kind) {
    if (open_.size() >= limits_.maxDepth) return refuse(Outcome::TooDeep) != nullptr;
    Json* container = add(Json(kind));
    if (!container) return false;
    open_.push_back(container);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }
  Json* refuse(Outcome why) {
    outcome_ = why;
    return nullptr;
  }

  const BoundedJson::Limits& limits_;
  Json root_;
  std::vector<Json*> open_;
  std::string key_;
  std::size_t values_ = 0;
  Outcome outcome_ = Outcome::Parsed;
};

}  // namespace

BoundedJson::Result BoundedJson::parse(std::string_view text, const Limits& limits) {
  Result result;
  if (text.empty()) return result;
  if (text.size() > limits.maxBytes) {
    result.outcome = Outcome::TooLarge;
    return result;
  }
  LimitedBuilder builder(limits);
  bool complete = false;
  try {
    complete = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true);
  } catch (const std::exception&) {
    // The parser reports through parse_error; nothing else is expected to throw but memory running out.
    complete = false;
  }
  if (!complete) {
    result.outcome = builder.outcome() == Outcome::Parsed ? Outcome::NotJson : builder.outcome();
    return result;
  }
  result.outcome = Outcome::Parsed;
  result.value = builder.take();
  return result;
}

std::optional<nlohmann::json> BoundedJson::value(std::string_view text, const Limits& limits) {
  Result result = parse(text, limits);
  if (!result.parsed()) return std::nullopt;
  return std::move(result.value);
}

std::string_view BoundedJson::describe(Outcome outcome) {
  switch (outcome) {
    case Outcome::Parsed:
      return "parsed";
    case Outcome::Empty:
      return "empty";
    case Outcome::TooLarge:
      return "too large";
    case Outcome::NotJson:
      return "not JSON text";
    case Outcome::TooDeep:
      return "nested too deeply";
    case Outcome::TooManyValues:
      return "holds too many values";
  }
  return "refused";
}

}  // namespace velmor
