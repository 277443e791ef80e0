#include "daemon/remote/ConsoleAnswer.h"

#include <nlohmann/json.hpp>

#include "common/foundation/BoundedJson.h"
#include "common/foundation/ConsoleProtocol.h"
#include "common/foundation/urlEncode.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
namespace protocol = velmor::console_protocol;

constexpr std::size_t kMaxDepth = 32;

// A member as text: strings as they are, numbers in decimal.
std::optional<std::string> textMember(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  if (it == object.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer()) return std::to_string(it->get<std::int64_t>());
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  return std::nullopt;
}

std::optional<std::int64_t> integerMember(const Json& object, std::string_view key) {
  const auto text = textMember(object, key);
  if (!text || text->empty()) return std::nullopt;
  try {
    std::size_t used = 0;
    const long long value = std::stoll(*text, &used);
    if (used != text->size()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<ConsoleAnswer> ConsoleAnswer::parse(std::string_view text) {
  auto parsed = velmor::BoundedJson::value(text, {.maxBytes = kMaxBytes, .maxDepth = kMaxDepth});
  if (!parsed) return std::nullopt;
  Json value = std::move(*parsed);
  if (value.is_array()) {
    if (value.empty()) return std::nullopt;
    Json first = std::move(value.front());
    value = std::move(first);
  }
  if (!value.is_object()) return std::nullopt;

  ConsoleAnswer answer;
  for (const auto& [key, member] : value.items()) {
    (void)member;
    if (!answer.keys_.empty()) answer.keys_ += ", ";
    answer.keys_ += key;
  }
  answer.status_ = textMember(value, protocol::kStatusKey).value_or(textMember(value, "type").value_or(""));
  // The opaque sequence number counts only when it says something.
  const auto opaqueSeq = integerMember(value, protocol::kSeqKey);
  answer.seq_ = opaqueSeq && *opaqueSeq != 0 ? opaqueSeq : integerMember(value, "seq");
  answer.content_ = textMember(value, protocol::kContentKey);
  if (!answer.content_) answer.content_ = textMember(value, "content");
  for (const std::string_view key : {protocol::kContentKey, std::string_view("content")}) {
    const auto it = value.find(std::string(key));
    if (it != value.end() && it->is_structured()) {
      answer.contentValue_ = std::move(*it);
      break;
    }
  }

  const std::string& s = answer.status_;
  if (s == "data" || s == protocol::kDataWord) {
    answer.kind_ = Kind::Data;
  } else if (s == "file" || s == protocol::kFileWord) {
    answer.kind_ = Kind::File;
  } else if (s == "ok" || s == protocol::kOkWord || s == "noop" || s == protocol::kNothingNewCode) {
    answer.kind_ = Kind::Quiet;
  } else if (s == "user authentication failed" || s == protocol::kRefusedCode) {
    answer.kind_ = Kind::Refused;
  }
  return answer;
}

std::string ConsoleAnswer::decodedContent() const {
  return content_ ? velmor::urlEncode::decodePerRequirement(*content_) : std::string();
}

}  // namespace velmor::daemon
