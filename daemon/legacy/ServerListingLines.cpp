/*
 * Turns the text of a server listing into file sizes by path, and blocks a thread until a given
 * clock has moved on.
 */
#include "daemon/legacy/ServerListingLines.h"

#include <future>
#include <memory>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/SearchData.h"

namespace velmor::daemon {

std::map<std::string, std::string> serverListingSizes(const std::string& output, const std::string& sourceFolder,
                                                      bool performRelative) {
  std::map<std::string, std::string> found;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    SearchData data;
    if (DKSYNCParser::ParseLineStr(line, data, 1) < 0) continue;
    std::string path = data.FilePath().value_or("");
    if (path.empty()) continue;
    // The path must be longer than the folder, so the folder's own line keeps its name instead of
    // becoming an empty key: with "/a/b", "/a/b/c" becomes "/c".
    if (performRelative && !sourceFolder.empty() && path.size() > sourceFolder.size() && path.starts_with(sourceFolder))
      path = path.substr(sourceFolder.size());
    found[path] = data.FileSize().value_or("");
  }
  return found;
}

void waitOnRunClock(platform::Clock& clock, std::chrono::seconds wait) {
  // The callback shares ownership of the promise, so it stays alive until set_value has returned,
  // even when the waiting thread leaves first.
  auto done = std::make_shared<std::promise<void>>();
  auto woken = done->get_future();
  clock.callAt(clock.now() + wait, [done] { done->set_value(); });
  woken.wait();
}

}  // namespace velmor::daemon
