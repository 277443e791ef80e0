// Web-console input through every reader of it: the answer envelope, the record reader, the value
// unscrambling and the token reading. Round trips: a record's first item written again reads back the same
// (values without tabs and line breaks);
// a scrambled text and a token decode to what was encoded.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/foundation/ServerTimeToken.h"
#include "common/foundation/urlEncode.h"
#include "daemon/remote/ConsoleAnswer.h"
#include "daemon/remote/ConsoleItemRecord.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  using velmor::daemon::ConsoleAnswer;
  using velmor::daemon::ConsoleItemRecord;

  if (const auto answer = ConsoleAnswer::parse(text)) (void)ConsoleItemRecord::firstItem(answer->decodedContent());

  if (const auto item = ConsoleItemRecord::firstItem(text)) {
    // Values read back as written, except white space that XML reads as blanks.
    bool plain = true;
    for (const auto& [name, value] : *item) plain = plain && value.find_first_of("\t\r\n") == std::string::npos;
    const auto again = ConsoleItemRecord::firstItem(ConsoleItemRecord::write(*item));
    check(again.has_value() && (!plain || *again == *item));
  }

  const std::string plain = velmor::urlEncode::decodePerRequirement(text);
  if (!plain.empty()) check(velmor::urlEncode::decodePerRequirement(velmor::urlEncode::encodePerRequirement(plain)) == plain);
  const std::string encoded = velmor::urlEncode::encodePerRequirement(text);
  if (!encoded.empty()) check(velmor::urlEncode::decodePerRequirement(encoded) == text);

  const auto token = velmor::ServerTimeToken::fromEncoded(text);
  if (!token.empty()) check(velmor::ServerTimeToken::fromEncoded(token.encoded()) == token);
  return 0;
}
