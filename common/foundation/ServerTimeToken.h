// The web console's session token: the console server's time in whole seconds, in the console's encoded
// form (the only form sent or kept). A holder advances it by the seconds that passed since it was received,
// so it follows the console's clock. A malformed text gives the empty token. The token is a credential:
// never put it in a trace, a file or a URL query. A plain value; safe to copy between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class ServerTimeToken {
 public:
  ServerTimeToken() = default;
  // The token of an encoded text, read and written again (so it is in this program's own form); empty
  // when the text is no well-formed token.
  static ServerTimeToken fromEncoded(std::string_view encoded);
  static ServerTimeToken fromSeconds(std::int64_t seconds);

  bool empty() const { return encoded_.empty(); }
  const std::string& encoded() const { return encoded_; }
  // The console time it stands for; nullopt for the empty token.
  std::optional<std::int64_t> seconds() const;
  // The token of `by` seconds later; empty stays empty.
  ServerTimeToken advancedBy(std::int64_t by) const;

  bool operator==(const ServerTimeToken&) const = default;

 private:
  std::string encoded_;
};

}  // namespace velmor
