// The content of an adoption pull as the console stores it: either the text itself, or Base64 of the
// gzip of the text. The compressed form is inflated only up to kMaxText, so a console answer can never
// make the daemon hold more than that. Stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class PulledContent {
 public:
  static constexpr std::size_t kMaxText = 16u << 20;

  // The inflated text of Base64 of gzip data; nullopt when it is no such data, is damaged, or inflates
  // past kMaxText.
  static std::optional<std::string> decompressed(std::string_view base64Gzip);
  // The compressed form when the text is one, else the text as it is; nullopt for compressed content that
  // is damaged or too large.
  static std::optional<std::string> text(std::string_view content);
};

}  // namespace velmor::daemon
