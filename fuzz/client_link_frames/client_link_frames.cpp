// The client link's framing and message parsing on any byte stream: the stream is cut into chunks of
// fuzzer-chosen sizes, and the bodies must not depend on the cuts. Every message parsed from a body must
// survive being framed again (the frame of a value parses back to that value's text), and the scan of a
// body's type must agree with the parse.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/ClientLinkBodyParser.h"
#include "common/foundation/ClientLinkFrameReader.h"
#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/VelmorMessageDispatcher.h"

namespace {

using velmor::ClientLinkFrameReader;
using velmor::ClientLinkMessage;

struct Outcome {
  std::vector<std::string> bodies;
  bool ok = true;
  bool inFrame = false;  // the stream ended inside a frame
};

Outcome read(std::uint64_t limit, const std::string& stream, const std::vector<std::size_t>& cuts) {
  ClientLinkFrameReader reader(limit);
  Outcome out;
  std::size_t at = 0;
  for (std::size_t i = 0; at < stream.size(); ++i) {
    const std::size_t n = cuts.empty() ? stream.size() : cuts[i % cuts.size()];
    const bool ok = reader.feed(std::string_view(stream).substr(at, n),
                                [&](std::string_view body) { out.bodies.emplace_back(body); });
    at += n;
    if (!ok) {
      out.ok = false;
      break;
    }
  }
  out.inFrame = reader.inFrame();
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

// The scan that refuses long bodies of short types names the type the parse would find, and refuses exactly
// the messages of other types.
void checkTypeScan(const std::string& body, const std::optional<ClientLinkMessage>& message) {
  using velmor::ClientLinkBodyParser;
  const ClientLinkBodyParser::Limits byType{.maxShortBodyBytes = 8, .longBodyTypes = {"Enumeration"}};
  const auto type = ClientLinkBodyParser::typeOf(body, byType);
  const auto typed = ClientLinkBodyParser::parse(body, byType);
  if (message) {
    check(type == message->type);
    const bool mayBeLong = body.size() <= 8 || message->type == "Enumeration";
    check(typed.outcome == (mayBeLong ? ClientLinkBodyParser::Outcome::Parsed
                                      : ClientLinkBodyParser::Outcome::TooLongForType));
    if (typed.message) check(typed.message->body.dump() == message->body.dump());
  } else {
    check(!typed.message);
  }
}

void checkMessage(const std::string& body) {
  const auto message = ClientLinkMessage::parse(body);
  checkTypeScan(body, message);
  if (!message) return;
  check(message->body.is_object());
  check(message->body.at("type").get<std::string>() == message->type);
  (void)velmor::daemon::VelmorMessageDispatcher::messageEnum(message->type);
  for (const char* key : {"profileName", "ProfileName", "Profile", "profile", "velmorUserName"})
    (void)message->stringValue(key);

  // Framed again, the body is read back as one frame with the same text.
  const std::string frame = ClientLinkMessage::frame(message->body);
  check(ClientLinkMessage::decodeLength(reinterpret_cast<const unsigned char*>(frame.data())) ==
        frame.size() - ClientLinkMessage::kHeaderSize);
  const Outcome again = read(ClientLinkMessage::kMaxBodyLength, frame, {});
  check(again.ok && !again.inFrame && again.bodies.size() == 1);
  const auto reparsed = ClientLinkMessage::parse(again.bodies[0]);
  check(reparsed && reparsed->type == message->type);
  check(reparsed->body.dump() == message->body.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // A small limit puts length fields on both sides of it.
  const std::uint64_t limit =
      in.ConsumeBool() ? ClientLinkMessage::kMaxBodyLength : in.ConsumeIntegralInRange<std::uint64_t>(0, 4096);
  std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 8));
  for (auto& cut : cuts) cut = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string stream = in.ConsumeRemainingBytesAsString();

  const Outcome whole = read(limit, stream, {});
  const Outcome pieces = read(limit, stream, cuts);
  check(whole.bodies == pieces.bodies);
  check(whole.ok == pieces.ok);
  if (whole.ok) check(whole.inFrame == pieces.inFrame);
  for (const auto& body : whole.bodies) {
    check(!body.empty() && body.size() <= limit);
    checkMessage(body);
  }
  return 0;
}
