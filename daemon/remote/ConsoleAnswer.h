// The answer of a web-console request, read by the one rule every reader follows: a JSON object, or the
// first element of a non-empty array; status, sequence number and content each under the opaque key of the
// older form first, the plain key second. The content stays scrambled until decodedContent(). A plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::daemon {

class ConsoleAnswer {
 public:
  enum class Kind {
    Data,     // a channel read found content
    File,     // a one-shot read found its stored record
    Quiet,    // "ok", "noop" or nothing new ("4008"): only the sequence number moves
    Refused,  // the token was refused: the holder renews it
    Other,    // another status, or none
  };

  // Answers larger than this are no answer.
  static constexpr std::size_t kMaxBytes = 8u << 20;

  // nullopt when the text is no answer (not JSON, an empty array, a number, a text, too deep or too large).
  static std::optional<ConsoleAnswer> parse(std::string_view text);

  Kind kind() const { return kind_; }
  // The status as the console wrote it (opaque words and codes included).
  const std::string& status() const { return status_; }
  bool isNoop() const { return status_ == "noop" || status_ == "4008"; }
  std::optional<std::int64_t> seq() const { return seq_; }
  const std::optional<std::string>& content() const { return content_; }
  // Content that is a JSON object or array rather than a text (as the browsers channel answers); null
  // otherwise.
  const nlohmann::json& contentValue() const { return contentValue_; }
  // The unscrambled content; empty when there is none.
  std::string decodedContent() const;
  // The top-level keys, for traces (no values: they may hold the content).
  const std::string& keys() const { return keys_; }

 private:
  Kind kind_ = Kind::Other;
  std::string status_;
  std::optional<std::int64_t> seq_;
  std::optional<std::string> content_;
  nlohmann::json contentValue_;
  std::string keys_;
};

}  // namespace velmor::daemon
