// Redaction of URLs before they reach a log or trace line: user information and query strings can carry
// passwords and session tokens, and log files are shown to users and uploaded. Used by the loggers and the
// HTTP layer. Stateless; safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

// The URL without user information and fragment, its query replaced by "?<redacted>":
// "https://u:p@host:1/a?t=1#f" gives "https://host:1/a?<redacted>".
std::string redactUrl(std::string_view url);
// The text with every URL in it ("scheme://" up to the next blank or quote) redacted as above.
std::string redactUrlsInText(std::string_view text);

}  // namespace velmor
