#include "common/foundation/DKUtilityListings.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>


namespace velmor::DKUtility {
namespace {

constexpr std::string_view kDirectory = "directory";
constexpr std::string_view kNotDirectory = "not directory";
constexpr std::string_view kSnapshotMarker = "BackUp_nightly.";

// The process-wide record of the last listing and of every remote path seen so far.
struct ListingRecord {
  std::mutex mutex;
  bool created = false;
  std::vector<ServerFileEntry> serverFiles;
  std::unordered_map<std::string, std::string> directoryChecklist;
  std::unordered_map<std::string, std::string> sizeChecklist;

  // Requires: mutex held.
  void startCollecting() {
    created = true;
    serverFiles.clear();
  }
};

ListingRecord& record() {
  static ListingRecord r;
  return r;
}

// Splits at every occurrence of sep, keeping empty pieces.
std::vector<std::string_view> split(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + sep.size();
  }
}

std::string join(const std::vector<std::string_view>& pieces, std::size_t from, std::string_view sep) {
  std::string out;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    if (i > from) out += sep;
    out += pieces[i];
  }
  return out;
}

// The text of a bracketed column: after the piece's first "[", or the whole piece.
std::string column(std::string_view piece) {
  const std::size_t at = piece.find('[');
  return std::string(at == std::string_view::npos ? piece : piece.substr(at + 1));
}

// The name that starts at piece `first` and runs through every further piece but the last, rejoined
// with "]" (a name may itself contain "]").
std::optional<std::string> bracketedName(const std::vector<std::string_view>& pieces, std::size_t first) {
  if (first >= pieces.size()) return std::nullopt;
  std::string name = column(pieces[first]);
  for (std::size_t i = first + 1; i + 1 < pieces.size(); ++i) {
    name += ']';
    name += pieces[i];
  }
  return name;
}

std::string fullRemotePath(std::string_view folder, std::string_view name) {
  if (folder == "/") return "/" + std::string(name);
  return std::string(folder) + "/" + std::string(name);
}

std::string lastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t at = path.rfind('/');
  if (at == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(at + 1));
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Server-side bookkeeping files that never appear as entries.
bool isServiceFile(std::string_view name) {
  return name == "filelist_final.ldb" || name == "filelist.ldb" || name == "Encrypted_Data" ||
         name == "backup_restore_logs_do_not_delete" || endsWith(name, ".idxlist");
}

struct BlankPieces {
  std::vector<std::string_view> pieces;  // split at single blanks, empty pieces kept
  std::vector<std::size_t> nonEmpty;     // indexes of the non-empty pieces
};

BlankPieces splitAtBlanks(std::string_view line) {
  BlankPieces b{split(line, " "), {}};
  for (std::size_t i = 0; i < b.pieces.size(); ++i)
    if (!b.pieces[i].empty()) b.nonEmpty.push_back(i);
  return b;
}

// First match of open(.*)close on one line, greedy: from the first opener that has a closer after it on
// its line to the last closer of that line, both kept.
std::string greedyEnclosed(std::string_view line, char open, char close) {
  for (std::size_t p = line.find(open); p != std::string_view::npos; p = line.find(open, p + 1)) {
    std::size_t eol = line.find('\n', p);
    if (eol == std::string_view::npos) eol = line.size();
    const std::string_view rest = line.substr(p + 1, eol - p - 1);
    const std::size_t q = rest.rfind(close);
    if (q != std::string_view::npos) return std::string(line.substr(p, q + 2));
  }
  return {};
}

}  // namespace

bool isSafeServerName(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return false;
  }
  // "." names the folder the name is joined to, ".." its parent: neither is an item of its own.
  for (const std::string_view component : split(name, "/"))
    if (component == "." || component == "..") return false;
  return true;
}

std::optional<std::string> safeJoin(std::string_view root, std::string_view name) {
  if (!isSafeServerName(name)) return std::nullopt;
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") return "/" + std::string(name);
  return std::string(root) + "/" + std::string(name);
}

std::vector<ServerFileEntry> collectServerFiles(std::string_view listing, bool showHiddenFiles) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  r.startCollecting();
  for (const std::string_view piece : split(listing, "||")) {
    if (piece.empty()) continue;
    const std::vector<std::string_view> halves = split(piece, "//");
    if (halves.size() < 2) continue;
    const std::vector<std::string_view> fields = split(halves[1], "|");
    if (fields.size() != 4) continue;
    const std::string_view name = fields[0];
    if (!isSafeServerName(name)) continue;
    const std::string full = "/" + std::string(name);
    const std::string last = lastComponent(full);
    if (!showHiddenFiles && startsWith(last, ".")) continue;
    if (isServiceFile(last)) continue;
    r.sizeChecklist[full] = std::string(fields[1]);
    r.directoryChecklist[full] = startsWith(fields[3], "4") ? kDirectory : kNotDirectory;
    r.serverFiles.push_back({last, std::string(fields[1]), std::string(fields[2]), std::nullopt});
  }
  return r.serverFiles;
}

std::vector<ServerFileEntry> collectZTSServerFiles(std::string_view folder, std::string_view listing) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  r.startCollecting();
  for (const std::string_view line : split(listing, "\n")) {
    if (line.empty()) continue;
    const std::vector<std::string_view> pieces = split(line, "]");
    if (pieces.size() < 6) continue;
    const std::string permissions = column(pieces[0]);
    const std::string size = column(pieces[1]);
    const std::string version = column(pieces[2]);
    const std::string modified = column(pieces[3]);
    std::string name = *bracketedName(pieces, 4);
    const bool isFolder = startsWith(permissions, "d");
    if (!isFolder && !startsWith(permissions, "-")) continue;
    if (const std::vector<std::string_view> parts = split(name, "/"); parts.size() > 1)
      name = std::string(parts[1]);
    if (startsWith(name, ".") || name == "backup_restore_logs_do_not_delete" || endsWith(name, ".idxlist"))
      continue;
    if (!isSafeServerName(name)) continue;
    const std::string full = fullRemotePath(folder, name);
    ServerFileEntry entry{name, {}, {}, version};
    if (isFolder) {
      r.directoryChecklist[full] = kDirectory;
    } else {
      r.directoryChecklist[full] = kNotDirectory;
      r.sizeChecklist[full] = size;
      entry.fileSize = size;
    }
    if (line.size() >= 24) entry.fileModificationDate = modified;
    r.serverFiles.push_back(std::move(entry));
  }
  return r.serverFiles;
}

void setDirNode(std::string_view kind, std::string_view size, std::string_view name, std::string_view folder) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  if (!r.created) return;
  const std::string full = fullRemotePath(folder, name);
  r.sizeChecklist[full] = std::string(size);
  const bool isFolder = startsWith(kind, "d") || startsWith(kind, "0") || startsWith(kind, "D");
  r.directoryChecklist[full] = isFolder ? kDirectory : kNotDirectory;
}

std::optional<std::string> remoteFileSize(std::string_view fullPath) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  const auto it = r.sizeChecklist.find(std::string(fullPath));
  if (it == r.sizeChecklist.end()) return std::nullopt;
  return it->second;
}

void setRemoteSize(std::string_view size, std::string_view fullPath) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  if (r.created) r.sizeChecklist[std::string(fullPath)] = std::string(size);
}

bool isRemoteDirectory(std::string_view fullPath) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  const auto it = r.directoryChecklist.find(std::string(fullPath));
  return it != r.directoryChecklist.end() && it->second == kDirectory;
}

void setRemoteDirectoryState(std::string_view state, std::string_view fullPath) {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  if (r.created) r.directoryChecklist[std::string(fullPath)] = std::string(state);
}

void resetServerListingsForTesting() {
  ListingRecord& r = record();
  std::lock_guard lock(r.mutex);
  r.created = false;
  r.serverFiles.clear();
  r.directoryChecklist.clear();
  r.sizeChecklist.clear();
}

std::optional<OutputLineFields> parsedEntriesForOutputInfoSearch1(std::string_view line) {
  const std::vector<std::string_view> pieces = split(line, "]");
  if (pieces.size() < 5) return std::nullopt;
  OutputLineFields f;
  f.fileModifiedDate = column(pieces[0]);
  f.fileSize = column(pieces[1]);
  f.version1 = column(pieces[2]);
  f.filePath = bracketedName(pieces, 4);
  return f;
}

std::optional<OutputLineFields> parsedEntriesForOutputInfoSearch(std::string_view line, bool forZTSUser) {
  const std::vector<std::string_view> pieces = split(line, "]");
  if (pieces.size() < 5) return std::nullopt;
  OutputLineFields f;
  f.filePermission = column(pieces[0]);
  f.fileSize = column(pieces[1]);
  if (forZTSUser) {
    f.version1 = column(pieces[2]);
    f.fileModifiedDate = column(pieces[3]);
    f.filePath = bracketedName(pieces, 5);
  } else {
    f.fileModifiedDate = column(pieces[2]);
    f.filePath = bracketedName(pieces, 3);
  }
  if (f.filePath) {
    ListingRecord& r = record();
    std::lock_guard lock(r.mutex);
    if (r.created) r.sizeChecklist[*f.filePath] = *f.fileSize;
  }
  return f;
}

OutputLineFields parsedEntriesForOutputInfoSearch(std::string_view line) {
  const BlankPieces b = splitAtBlanks(line);
  OutputLineFields f;
  if (b.nonEmpty.size() >= 2) f.fileSize = std::string(b.pieces[b.nonEmpty[1]]);
  if (b.nonEmpty.size() >= 3) f.fileModifiedDate = std::string(b.pieces[b.nonEmpty[2]]);
  if (b.nonEmpty.size() >= 5) f.filePath = join(b.pieces, b.nonEmpty[4], " ");
  return f;
}

OutputLineFields parsedEntriesForInfo(std::string_view line) {
  const BlankPieces b = splitAtBlanks(line);
  OutputLineFields f;
  if (b.nonEmpty.size() >= 2) f.fileSize = std::string(b.pieces[b.nonEmpty[1]]);
  f.filePath = b.nonEmpty.size() < 4 ? std::string(line) : join(b.pieces, b.nonEmpty[3] + 1, " ");
  return f;
}

std::optional<std::string> parseError(std::string_view line) {
  if (line.find(']') == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> pieces = split(line, "]");
  std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
  if (pieces.size() < 5) return std::nullopt;
  return column(pieces[2]);
}

int LocateCharecter(std::string_view text, char c) {
  const std::size_t at = text.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

std::string getZtsOutFileName(std::string_view line) {
  std::string name = greedyEnclosed(line, '[', ']');
  if (name.empty()) name = greedyEnclosed(line, '"', '"');
  return name;
}

std::string getZtsOutSpecialFileName(std::string_view line) {
  const std::size_t at = line.find('[');
  return at == std::string_view::npos ? std::string() : std::string(line.substr(at));
}

std::string getFileName(std::string_view line) {
  const std::size_t first = line.find('"');
  if (first == std::string_view::npos) return {};
  return std::string(line.substr(first, line.rfind('"') - first + 1));
}

std::string snapshotVersion(std::string_view serverPath) {
  const std::size_t at = serverPath.find(kSnapshotMarker);
  if (at == std::string_view::npos) return {};
  // The label is read from the snapshot folder's own name, not from the rest of the path.
  const std::size_t begin = serverPath.rfind('/', at);
  const std::size_t start = begin == std::string_view::npos ? 0 : begin + 1;
  const std::string_view folder = serverPath.substr(start, serverPath.find('/', at) - start);
  const std::vector<std::string_view> byUnderscore = split(folder, "_");
  if (byUnderscore.size() < 2) return {};
  const std::vector<std::string_view> byDot = split(byUnderscore[1], ".");
  if (byDot.size() < 2) return {};
  return std::string(byDot[1]);
}

std::pair<std::string, std::optional<std::string>> parentFolderAndFilePath(std::string_view serverPath) {
  std::string_view path = serverPath;
  if (path.starts_with('/')) path.remove_prefix(1);
  if (path.find(kSnapshotMarker) == std::string_view::npos) return {std::string(), "/" + std::string(path)};
  std::vector<std::string_view> components = split(path, "/");
  std::erase_if(components, [](std::string_view c) { return c.empty(); });
  std::string inner = join(components, 1, "/");
  if (inner.empty()) return {snapshotVersion(serverPath), std::nullopt};
  return {snapshotVersion(serverPath), "/" + inner};
}

void moveSnapshotFoldersToTop(std::vector<ServerFileEntry>& entries) {
  const auto rest = std::stable_partition(entries.begin(), entries.end(), [](const ServerFileEntry& e) {
    return startsWith(e.filePath, "BackUp_nightly");
  });
  std::stable_partition(rest, entries.end(), [](const ServerFileEntry& e) { return endsWith(e.filePath, "_MAC"); });
}

std::vector<ServerFileEntry>& sortMacFoldersInSnapshots(std::vector<ServerFileEntry>& entries) {
  std::stable_partition(entries.begin(), entries.end(),
                        [](const ServerFileEntry& e) { return endsWith(e.filePath, "_MAC"); });
  return entries;
}

}  // namespace velmor::DKUtility
