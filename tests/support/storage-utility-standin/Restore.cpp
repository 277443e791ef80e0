// Restores: the source remote names the stored folder ("<remote>/<root>"), each listed path is read below
// it and written below the restore location, whole under --relative, by its name alone under
// --no-relative. --trash reads the trash, --portable the local destination, and a name ending
// "_DKVER<n>" version n of that file (the one version a local destination holds).

#include <cerrno>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

VersionedName VersionedName::parse(const std::string& fileName) {
  static const std::string kMark = "_DKVER";
  const auto mark = fileName.rfind(kMark);
  const std::size_t digits = mark == std::string::npos ? 0 : mark + kMark.size();
  if (mark == std::string::npos || mark == 0 || digits == fileName.size() || fileName.size() - digits > 6 ||
      fileName.find_first_not_of("0123456789", digits) != std::string::npos)
    return {fileName, 0};
  return {fileName.substr(0, mark), std::stoi(fileName.substr(digits))};
}

int restore(Run& run) {
  const auto& positional = run.args().positional();
  const auto remote = Remote::parse(positional[positional.size() - 2]);
  const fs::path location = positional.back();
  if (remote->isRsyncModule())
    if (const int status = checkRsyncRun(run, *remote)) return status;

  const bool trash = run.args().has("--trash");
  const bool portable = run.args().has("--portable") && run.args().has("--portable-dest");
  std::optional<fs::path> stored = portable ? std::optional<fs::path>(run.args().value("--portable-dest"))
                                   : trash  ? run.store().trashFolder(*remote)
                                            : run.store().folder(*remote);
  if (!stored) {
    run.ioError(positional[positional.size() - 2], EINVAL);
    return 1;
  }
  const bool relative = run.args().has("--relative") && !run.args().has("--no-relative");

  const auto listed = run.inputList();
  for (const auto& path : listed) {
    std::uint64_t size = 0;
    int error = 0;
    const auto parts = cleanComponents(path);
    if (parts && !parts->empty() &&
        files::kindOf(*stored / joinComponents(*parts), &error, &size) == files::Kind::regular)
      run.totalSize += size;
  }
  for (const auto& path : listed) {
    if (run.scriptedStopDue() || !run.mayStartNextFile()) break;
    auto parts = cleanComponents(path);
    if (!parts || parts->empty()) {
      run.ioError(path, EINVAL);
      continue;
    }
    const VersionedName versioned = VersionedName::parse(parts->back());
    parts->back() = versioned.name;
    const fs::path current = *stored / joinComponents(*parts);
    fs::path from = current;
    // A local destination keeps the one version it holds of each file.
    if (versioned.version > 0 && !portable) {
      const fs::path versions =
          trash ? run.store().versionsOfTrashed(current) : run.store().versionsOf(current);
      from = versions / std::to_string(versioned.version);
    }
    std::int64_t modified = 0;
    const auto bytes = run.readListedFile(path, from, &modified);
    if (!bytes) continue;
    const fs::path to = location / (relative ? joinComponents(*parts) : parts->back());
    int existingError = 0;
    const bool exists = files::kindOf(to, &existingError) == files::Kind::regular;
    const auto previous = exists ? files::read(to, &existingError) : std::nullopt;
    const bool inSync = previous && *previous == *bytes;
    ProgressLine line;
    line.size = bytes->size();
    line.totalSize = run.totalSize;
    line.cumulativeSize = run.cumulative + bytes->size();
    line.type = inSync ? "FILE IN SYNC" : exists ? "INCREMENTAL" : "FULL";
    line.name = path;
    // A file cancelled on its way is not written.
    if (!inSync && !run.transfer(line)) break;
    if (!inSync) {
      if (const int failed = files::writeAtomicallyWithTime(to, *bytes, modified)) {
        run.ioError(path, failed);
        continue;
      }
    }
    run.cumulative = line.cumulativeSize;
    run.finishFile(line, !inSync);
  }
  run.scriptedStopDue();
  return 0;
}

}  // namespace standin
