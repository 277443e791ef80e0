// "--torvanedb-recreate": walks the local destination ("--portable-dest=", its "LDBNEW" database folders
// left out) and writes, to the "--o=" file, one element line per stored file version: <dest>/<mpc>/<path>
// gives fname "/<path>", mpc, folder_id (the folder part of the path), enc_name (the stored file's name),
// size, mod_time and file_ver (n for a stored name "<name>_DKVER<n>", else 1). Errors go to the "--e=" file.
// The walk is done before the first line is written.

#include <sys/stat.h>

#include <algorithm>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

int recreateDatabase(Run& run) {
  const fs::path dest = run.args().value("--portable-dest");
  std::error_code ec;
  if (dest.empty() || !fs::is_directory(dest, ec)) {
    run.error("vdzts error: [" + dest.string() + "] No such file or directory");
    return 1;
  }
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(dest, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec) && it->path().filename() == "LDBNEW") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) {
    // The script's "slow" wait comes before each file's line.
    if (!run.mayStartNextFile()) break;
    const fs::path relative = path.lexically_relative(dest);
    auto part = relative.begin();
    if (part == relative.end()) continue;
    const std::string mpc = part->string();
    fs::path rest;
    for (++part; part != relative.end(); ++part) rest /= *part;
    if (rest.empty()) continue;  // a file directly in the destination belongs to no computer
    const VersionedName versioned = VersionedName::parse(rest.filename().string());
    const fs::path named = rest.parent_path() / versioned.name;
    struct stat info {};
    ::lstat(path.c_str(), &info);
    run.output().line("<item fname=\"" + xmlEscaped("/" + named.string()) + "\" mpc=\"" + xmlEscaped(mpc) +
                      "\" file_ver=\"" + std::to_string(versioned.version == 0 ? 1 : versioned.version) +
                      "\" size=\"" + std::to_string(info.st_size) + "\" mod_time=\"" +
                      std::to_string(info.st_mtim.tv_sec) + "\" folder_id=\"" +
                      xmlEscaped(rest.parent_path().string()) + "\" enc_name=\"" +
                      xmlEscaped(rest.filename().string()) + "\" />");
    ++run.filesDone;
  }
  return 0;
}

}  // namespace standin
