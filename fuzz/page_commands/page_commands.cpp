// What a browser writes on its page-command channel and what a user's log index holds, through their
// readers: the tree-view name escape and the dispatch of a command (with a channel whose profile is no local
// user, so nothing is read from or written to a home), the lines of a restore list, and the log-index
// reader. Checks: a taken list line is relative, without "..", and without control characters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "daemon/remote/ConsoleRestores.h"
#include "common/logging/LogParseOperation.h"
#include "daemon/remote/WebSockChannel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  using namespace velmor::daemon;
  using velmor::LogParseOperation;

  const ConsoleRestores restores{PageCommandContext{}};
  for (const bool snapshot : {false, true})
    if (const auto entries = restores.entriesOfList(text, snapshot))
      for (const auto& entry : *entries) {
        check(!entry.path.empty() && entry.path.front() != '/');
        for (std::size_t start = 0; start <= entry.path.size();) {
          const std::size_t end = std::min(entry.path.find('/', start), entry.path.size());
          check(entry.path.compare(start, end - start, "..") != 0 || end - start != 2);
          start = end + 1;
        }
        for (const unsigned char c : entry.path) check(c >= 0x20 && c != 0x7f);
      }

  (void)LogParseOperation(text).parsedData();

  ChannelParams params;
  params.userName = "acct";
  params.profileName = "nobody-here";
  WebSockChannel::PageHost pages;
  pages.listingDeadline = std::chrono::milliseconds(200);
  pages.isNetworkDrive = [](const std::string&) { return false; };
  const auto channel = std::make_shared<WebSockChannel>(params, ChannelReadWriteOperation::Host{}, pages);
  (void)WebSockChannel::escapedTreeViewName(text);
  (void)channel->parseWebSockData(text);
  return 0;
}
