// Text an older job's engine writes to its output, through the job's output parser under any job: two reads
// of new output with a new list between them, the clock moving on. Checks what the job's counts and the
// monitors rely on: a backup's file counts once however often its line comes, every per-file session line
// names its file and size, an online backup's stored paths begin with "/", the job's share is a whole number
// from 0 to 100, no count goes out negative, and every progress message can be framed for the client link.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/legacy/LegacyOutputParser.h"

namespace {

using velmor::daemon::LegacyOutputJob;
using velmor::daemon::LegacyOutputParser;

void check(bool condition) {
  if (!condition) std::abort();
}

// A text of digits alone, at most 100 when asked.
bool wholeNumber(const std::string& text, bool percentage) {
  if (text.empty() || text.size() > 20) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return !percentage || std::stoi(text) <= 100;
}

std::string textOf(const nlohmann::json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

void checkData(const nlohmann::json& data) {
  check(data.is_object());
  check(wholeNumber(textOf(data, "percentage"), true));
  check(wholeNumber(textOf(data, "RemoteCumulativeSize"), false));
  if (data.contains("dedupRemainingFiles")) check(wholeNumber(textOf(data, "dedupRemainingFiles"), false));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  LegacyOutputJob job;
  job.restore = in.ConsumeBool();
  job.localBackup = in.ConsumeBool();
  job.continuous = in.ConsumeBool();
  job.deviceBackup = in.ConsumeBool();
  job.wifiDeviceDestination = in.ConsumeBool();
  job.searchFinished = in.ConsumeBool();
  job.userType = in.ConsumeIntegralInRange<int>(0, 3);
  job.totalSize = in.ConsumeIntegral<std::uint64_t>() >> in.ConsumeIntegralInRange<int>(0, 63);
  job.totalFileCount = in.ConsumeIntegralInRange<std::int64_t>(0, 1 << 20);
  job.account = "acct";
  job.operation = "SchOnlineBackup";
  job.schedulerUser = "alice";
  const int engine = in.ConsumeIntegralInRange<int>(1, 2);
  const bool paused = in.ConsumeBool();
  const std::string first = in.ConsumeRandomLengthString(in.remaining_bytes());
  const std::string second = in.ConsumeRemainingBytesAsString();

  auto clock = std::make_shared<platform::ManualClock>();
  LegacyOutputParser parser(clock);
  parser.start(job);
  const bool onlineBackup = !job.restore && !job.localBackup;
  std::size_t sessionLines = 0;
  LegacyOutputParser::Sink sink;
  sink.sessionLine = [&](const std::string& line) {
    check(line.find(" File Size: ") != std::string::npos);
    ++sessionLines;
  };
  sink.backedUp = [&](const std::string& path) {
    check(onlineBackup);
    check(!path.empty() && path.front() == '/');
  };
  sink.progress = [&](const nlohmann::json& message, bool) {
    const auto body = message.find("data");
    check(body != message.end());
    checkData(*body);
    check(!velmor::ClientLinkMessage::frame(message).empty());
  };
  sink.consoleProgress = [&](const nlohmann::json& progress) { checkData(progress); };
  sink.lowBattery = [] { return false; };
  sink.inEngineOneLists = [](const std::string& path) { return path.size() % 3 == 0; };
  sink.deviceIndexRecord = [&](const std::string& path, std::uint64_t) { check(!path.empty()); };

  bool flags[2] = {false, false};
  bool inProgress[2] = {false, false};
  const velmor::daemon::LegacyRetryFlags retry{flags, inProgress};
  const auto read = [&](const std::string& text) {
    const std::int64_t before = parser.successCount();
    parser.parse(text, engine, retry, false, paused, 0, sink);
    check(parser.successCount() >= before);
    clock->advance(std::chrono::seconds(1));
  };

  read(first);
  // A backup's files count once, whichever lines repeat.
  const std::int64_t once = parser.successCount();
  read(first);
  if (!job.restore) check(parser.successCount() == once);
  parser.newList(engine);
  read(second);
  check(sessionLines <= static_cast<std::size_t>(parser.successCount()));
  check(parser.usedQuotaMegabytes() >= 0);
  if (!parser.lastMessage().is_null()) check(!velmor::ClientLinkMessage::frame(parser.lastMessage()).empty());
  return 0;
}
