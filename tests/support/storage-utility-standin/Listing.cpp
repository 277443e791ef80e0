// Listings: every stored file below the remote's folder, one finished line each in name order.

#include <algorithm>
#include <cerrno>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

int list(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const auto stored = run.store().folder(*remote);
  if (!stored) {
    run.ioError(run.args().positional().back(), EINVAL);
    return 1;
  }
  std::error_code ec;
  std::vector<fs::path> found;
  // A folder that cannot be opened sets ec, so the loop is skipped and the run returns 0 with no
  // lines.
  for (fs::recursive_directory_iterator it(*stored, ec), end; !ec && it != end; it.increment(ec)) {
    int error = 0;
    if (files::kindOf(it->path(), &error) != files::Kind::regular) continue;
    found.push_back(it->path());
  }
  // Directory iteration has no fixed order. Paths compare component by component, so "a/b" comes
  // before "a.txt".
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    int error = 0;
    std::uint64_t size = 0;
    files::kindOf(path, &error, &size);
    ProgressLine line;
    line.size = size;
    // Added before the copy below, so the line's total includes this file: sizes 10 then 5 raise
    // it by 10, then 15.
    run.cumulative += size;
    line.cumulativeSize = run.cumulative;
    line.type = "FULL";
    line.name = "/" + path.lexically_relative(*stored).string();
    run.finishFile(line, false);
  }
  return 0;
}

}  // namespace standin
