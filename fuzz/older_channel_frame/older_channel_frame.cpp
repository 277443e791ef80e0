// The console's answers to the poll of an older console channel, through the channel's own frame for every
// kind: a run of answers (each read by the common answer rule) taken one poll cycle each, by a handler that
// answers with what it was given or stays silent. Checks what the console and the handlers rely on: new data
// reaches the handler once per sequence number, the sequence number is the last one the console gave, the
// next request names the channel's own name and carries the token in its body, its path word is one the
// kind may use, and an answer travels as the handler gave it.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/OlderChannels.h"

namespace {

using namespace velmor::daemon;
using Kind = OlderChannelFrame::Kind;

void check(bool condition) {
  if (!condition) std::abort();
}

const velmor::ServerTimeToken& token() {
  static const velmor::ServerTimeToken value = velmor::ServerTimeToken::fromSeconds(1700000000);
  return value;
}

// The frame of one kind whose handler answers with the content it got, unless told to stay silent.
class Probe final : public OlderChannelFrame {
 public:
  Probe(const ChannelParams& params, Host host, const Kind& kind, bool answers)
      : OlderChannelFrame(params, std::move(host), {}, kind), answers_(answers) {}
  void parseData(const std::string& content) override {
    ++parsed;
    last = content;
    if (answers_ && !content.empty()) setAnswer(content);
  }
  int parsed = 0;
  std::string last;

 protected:
  velmor::ServerTimeToken currentToken() const override { return token(); }

 private:
  const bool answers_;
};

const std::vector<const Kind*>& kinds() {
  static const std::vector<const Kind*> all = {&StartStopChannel::kKind, &ScheduleChannel::kKind,
                                               &SettingsChannel::kKind,  &BackupsetChannel::kKind,
                                               &RestoreChannel::kKind,   &TreeviewChannel::kKind,
                                               &LogChannel::kKind};
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  DaemonTrace::setSink([](TraceKind, std::string_view line) {
    volatile std::size_t length = line.size();
    (void)length;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const Kind& kind = *kinds()[in.ConsumeIntegralInRange<std::size_t>(0, kinds().size() - 1)];
  const bool answers = in.ConsumeBool();
  std::deque<std::string> texts;
  while (in.remaining_bytes() > 0 && texts.size() < 8) texts.push_back(in.ConsumeRandomLengthString(4096));

  ChannelParams params;
  params.userName = "acct";
  params.profileName = "nobody-here";
  params.machineID = "MAC1";
  params.browserID = "B1";
  std::string body;
  ChannelReadWriteOperation::Host host;
  host.call = [&](const std::string&, const std::string& sent) -> std::optional<ConsoleAnswer> {
    body = sent;
    if (texts.empty()) return std::nullopt;
    const std::string text = std::move(texts.front());
    texts.pop_front();
    return ConsoleAnswer::parse(text);
  };
  const auto channel = std::make_shared<Probe>(params, host, kind, answers);
  const std::string named =
      "?cname=" + velmor::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(channel->channelName());

  while (!texts.empty()) {
    const std::string& next = texts.front();
    const std::optional<ConsoleAnswer> answer = ConsoleAnswer::parse(next);
    const std::int64_t before = channel->sequence();
    const int parsedBefore = channel->parsed;
    const std::string query = channel->makeUrl();
    channel->pollOnce();
    check(body == query + "&st=" + token().encoded());

    const bool data = answer && answer->kind() == ConsoleAnswer::Kind::Data;
    const bool fresh = data && answer->seq().value_or(0) != before;
    check(channel->parsed == parsedBefore + (fresh && answer->content() ? 1 : 0));
    if (fresh) check(channel->sequence() == answer->seq().value_or(0));
    if (!data && !(answer && answer->kind() == ConsoleAnswer::Kind::Quiet)) check(channel->sequence() == before);

    const std::string type = channel->operationType();
    check(type == "sub" || type == "websockr" || (kind.answerWord && type == kind.answerWord));
    const std::string url = channel->makeUrl();
    check(url.starts_with(named));
    if (kind.answerWord && type == kind.answerWord) {
      const std::string prefix = named + "&content=";
      check(url.starts_with(prefix));
      check(velmor::urlEncode::decodePerRequirement(url.substr(prefix.size())) == channel->responseString());
      check(channel->responseString() == channel->last);
    }
  }
  return 0;
}
