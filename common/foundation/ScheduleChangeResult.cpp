/*
 * Turns the outcome of a schedule change into its JSON message and back. Both directions go
 * through one table of outcomes and words, so a word that message() writes is one that fromData()
 * reads.
 */
#include "common/foundation/ScheduleChangeResult.h"

#include <array>
#include <string_view>
#include <utility>

namespace velmor {
namespace {

using Json = nlohmann::json;
using Outcome = ScheduleChangeResult::Outcome;

// The word for changedMeanwhile is "changed". A new outcome needs a row here, or the reader will
// not know it.
constexpr std::array<std::pair<Outcome, std::string_view>, 4> kNames{{{Outcome::saved, "saved"},
                                                                      {Outcome::changedMeanwhile, "changed"},
                                                                      {Outcome::refused, "refused"},
                                                                      {Outcome::busy, "busy"}}};

}  // namespace

Json ScheduleChangeResult::message() const {
  // An outcome without a row is sent as "refused", a word the reader knows.
  std::string_view name = "refused";
  for (const auto& [kind, text] : kNames)
    if (kind == outcome) name = text;
  return Json{{"type", kType}, {"data", Json{{"requestId", requestId}, {"result", name}, {"reason", reason}}}};
}

std::optional<ScheduleChangeResult> ScheduleChangeResult::fromData(const Json& data) {
  if (!data.is_object()) return std::nullopt;
  const auto id = data.find("requestId");
  const auto result = data.find("result");
  if (id == data.end() || !id->is_number_integer() || result == data.end() || !result->is_string())
    return std::nullopt;
  ScheduleChangeResult answer;
  answer.requestId = id->get<std::int64_t>();
  bool known = false;
  for (const auto& [kind, text] : kNames)
    if (text == result->get_ref<const std::string&>()) {
      answer.outcome = kind;
      known = true;
    }
  // An unknown word voids the whole answer instead of passing as the default outcome, refused.
  if (!known) return std::nullopt;
  // The reason is optional: when it is missing or no text, the answer still counts and its reason
  // stays empty.
  if (const auto reason = data.find("reason"); reason != data.end() && reason->is_string())
    answer.reason = reason->get<std::string>();
  return answer;
}

}  // namespace velmor
