// "--get-quota" and "--quota-fromfile": the account's use of its quota, counted from its server folder. The
// kept figure ("--quota-fromfile") carries its unit after a blank, as the server writes it.

#include <cstdio>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

int quota(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  if (!remote) {
    run.error("vdzts error: no remote");
    return 1;
  }
  const fs::path account = run.store().server() / remote->user;
  std::uint64_t count = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(account, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) ++count;
  const unsigned long long used = ServerStore::storedBytes(account);
  char line[200];
  std::snprintf(line, sizeof line, "<quota quota_used=\"%llu%s\" totalquota=\"%llu\" files_count=\"%llu\" />", used,
                run.args().has("--quota-fromfile") ? " bytes" : "", run.script().quotaTotal,
                static_cast<unsigned long long>(count));
  run.output().line(line);
  return 0;
}

}  // namespace standin
