// "--properties": one element line for the remote's item, with create_time (the change time), mod_time,
// access_time (seconds since 1970), size (a folder's stored bytes) and files_count (a folder's stored
// files, 1 for a file). An item the server lacks gives "vdzts error: ..." on the error output.

#include <sys/stat.h>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

int properties(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const auto item = remote ? remoteFolder(run, *remote, false) : std::nullopt;
  if (!item) return 1;
  struct stat info {};
  if (::lstat(item->c_str(), &info) != 0) {
    run.error("vdzts error: [" + remote->path + "] No such file or directory");
    return 1;
  }
  std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  std::uint64_t count = 1;
  if (S_ISDIR(info.st_mode)) {
    size = ServerStore::storedBytes(*item);
    count = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(*item, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file(ec)) ++count;
  }
  run.output().line("<item create_time=\"" + std::to_string(info.st_ctim.tv_sec) + "\" mod_time=\"" +
                    std::to_string(info.st_mtim.tv_sec) + "\" access_time=\"" + std::to_string(info.st_atim.tv_sec) +
                    "\" size=\"" + std::to_string(size) + "\" files_count=\"" + std::to_string(count) + "\" />");
  return 0;
}

}  // namespace standin
