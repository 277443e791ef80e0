// What a browser writes on its request channel, through every reader of it: the dispatch of the first record
// by its kind (with a channel that reaches nothing outside: no session, no store, no profile, no server),
// the raw attribute values and the cleaning of fetched backup-set lines. Checks: a raw value holds no double
// quote and is never empty; a cleaned absolute path holds no backslash.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "daemon/remote/RequestChannel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using velmor::daemon::RequestChannel;

  for (const auto& value : {RequestChannel::getContent(text), RequestChannel::getContentFullExclude(text),
                            RequestChannel::getContentRestoreSet(text)})
    if (value) check(!value->empty() && value->find('"') == std::string::npos);
  for (const auto& path : RequestChannel::cleanedPaths(text))
    check(path.empty() || path.front() != '/' || path.find('\\') == std::string::npos);

  velmor::daemon::ChannelParams params;
  params.userName = "acct";
  params.profileName = "alice";
  const auto channel = std::make_shared<RequestChannel>(params, velmor::daemon::ChannelReadWriteOperation::Host{});
  channel->parseData(text);
  return 0;
}
