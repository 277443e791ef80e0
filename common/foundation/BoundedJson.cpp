#include "common/foundation/BoundedJson.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/foundation/JsonEventReader.h"

namespace velmor {
namespace {

using Json = nlohmann::json;
using Outcome = BoundedJson::Outcome;

// What a value holds on the heap, as the JSON library lays it out on a 64-bit system: every allocation
// costs its size plus the allocator's header, texts of up to 15 bytes live inside their string.
constexpr std::size_t kAllocation = 16;
constexpr std::size_t kSlot = sizeof(Json);           // a value inside its array or member
constexpr std::size_t kArraySlack = kSlot;            // room an array's doubling keeps for each item
constexpr std::size_t kMemberNode = 64 + kAllocation;  // a member's tree node, its key's string among it
constexpr std::size_t kStringObject = sizeof(std::string) + kAllocation;
constexpr std::size_t kContainer = 48 + kAllocation;

std::size_t textBytes(const std::string& text) {
  return text.capacity() > 15 ? text.capacity() + 1 + kAllocation : 0;
}

// Builds the value as the events arrive and stops the parse the moment a limit is passed. The stack holds
// the open containers; a parent is never appended to while a child of it is open, so its pointer holds.
class LimitedBuilder {
 public:
  explicit LimitedBuilder(const BoundedJson::Limits& limits) : limits_(limits) {}

  bool null() { return add(Json(nullptr), 0) != nullptr; }
  bool boolean(bool value) { return add(Json(value), 0) != nullptr; }
  bool number_integer(Json::number_integer_t value) { return add(Json(value), 0) != nullptr; }
  bool number_unsigned(Json::number_unsigned_t value) { return add(Json(value), 0) != nullptr; }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return add(Json(value), 0) != nullptr; }
  bool string(Json::string_t& value) {
    const std::size_t weight = kStringObject + textBytes(value);
    return add(Json(std::move(value)), weight) != nullptr;
  }
  bool binary(Json::binary_t& value) {
    const std::size_t weight = kStringObject + value.capacity() + kAllocation;
    return add(Json::binary(std::move(value)), weight) != nullptr;
  }
  bool start_object(std::size_t) { return open(Json::value_t::object); }
  bool key(Json::string_t& value) {
    key_ = std::move(value);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::value_t::array); }
  bool end_array() { return close(); }
  Outcome outcome() const { return outcome_; }
  Json take() { return std::move(root_); }

 private:
  // `weight`: what the value holds beyond its own slot.
  Json* add(Json value, std::size_t weight) {
    if (++values_ > limits_.maxValues) return refuse(Outcome::TooManyValues);
    weight += kSlot;
    if (!open_.empty()) weight += open_.back()->is_array() ? kArraySlack : kMemberNode + textBytes(key_);
    if (weight > limits_.maxHeldBytes - std::min(heldBytes_, limits_.maxHeldBytes))
      return refuse(Outcome::TooMuchMemory);
    heldBytes_ += weight;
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
    // A repeated key keeps its last value.
    return &parent.get_ref<Json::object_t&>().insert_or_assign(std::move(key_), std::move(value)).first->second;
  }
  bool open(Json::value_t kind) {
    if (open_.size() >= limits_.maxDepth) return refuse(Outcome::TooDeep) != nullptr;
    Json* container = add(Json(kind), kContainer);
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
  std::size_t heldBytes_ = 0;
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
    complete = JsonEventReader::read(text, builder);
  } catch (const std::exception&) {
    // A text that is no JSON ends the read; nothing is expected to throw but memory running out.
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
    case Outcome::TooMuchMemory:
      return "would take more memory than allowed";
  }
  return "refused";
}

}  // namespace velmor
