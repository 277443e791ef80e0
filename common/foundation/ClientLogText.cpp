#include "common/foundation/ClientLogText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>

namespace velmor {
namespace {

using Json = nlohmann::json;

std::string escaped(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The longest start of the text, at most `size` bytes, that does not end inside a UTF-8 sequence.
std::size_t utf8Boundary(std::string_view text, std::size_t size) {
  if (size >= text.size()) return text.size();
  // Back off over continuation bytes (10xxxxxx) to the lead byte of the cut sequence; at most three.
  std::size_t cut = size;
  for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
  return (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 ? size : cut;
}

std::string lengthNote(std::size_t size) { return "... (" + std::to_string(size) + " bytes)"; }

// Keeps the first `keep` bytes written to it and counts all of them.
class PrefixOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit PrefixOutput(std::size_t keep) : keep_(keep) {}
  void write_character(char c) override {
    if (prefix_.size() < keep_) prefix_.push_back(c);
    ++total_;
  }
  void write_characters(const char* s, std::size_t length) override {
    if (prefix_.size() < keep_) prefix_.append(s, std::min(length, keep_ - prefix_.size()));
    total_ += length;
  }
  const std::string& prefix() const { return prefix_; }
  std::size_t total() const { return total_; }

 private:
  const std::size_t keep_;
  std::string prefix_;
  std::size_t total_ = 0;
};

}  // namespace

std::string ClientLogText::quoted(std::string_view text, std::size_t maxBytes) {
  // The two quotes do not count against the limit.
  if (text.size() <= maxBytes) {
    std::string whole = escaped(text);
    if (whole.size() <= maxBytes + 2) return whole;
  }
  // Escapes make a text longer than it was: shrink its start until the escaped form fits.
  std::size_t take = utf8Boundary(text, maxBytes);
  for (;;) {
    std::string out = escaped(text.substr(0, take));
    if (out.size() <= maxBytes + 2 || take == 0) return out + lengthNote(text.size());
    take = utf8Boundary(text, std::min(take - 1, take * maxBytes / out.size()));
  }
}

std::string ClientLogText::json(const nlohmann::json& value, std::size_t maxBytes) {
  auto output = std::make_shared<PrefixOutput>(maxBytes + 1);
  // The serializer recurses once per level; client values come from the depth-limited parser.
  try {
    nlohmann::detail::serializer<Json> serializer(output, ' ', Json::error_handler_t::replace);
    serializer.dump(value, false, false, 0);
  } catch (const std::exception&) {
    return "(a value that cannot be shown)";
  }
  if (output->total() <= maxBytes) return output->prefix();
  const std::string& prefix = output->prefix();
  return prefix.substr(0, utf8Boundary(prefix, maxBytes)) + lengthNote(output->total());
}

}  // namespace velmor
