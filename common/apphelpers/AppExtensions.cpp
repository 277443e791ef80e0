/*
 * Trims paths, tests patterns, searches a path list by ancestor, keeps a running size total and
 * orders file lists. The pattern functions get their matcher through one helper that turns a
 * refused pattern into null, which they report as no match. The comparators fetch or build paths,
 * ask DKUtility which are folders where kind matters, and leave the decision to two shared text
 * comparisons. Only the size total outlives a call, and its three functions take the same mutex.
 * Resetting it leaves the size dictionaries held by callers as they are.
 */
#include "common/apphelpers/AppExtensions.h"

#include <regex.h>

#include <algorithm>
#include <mutex>

#include "common/apphelpers/DKUtilityListings.h"
#include "common/apphelpers/DKUtilityVolumes.h"
#include "common/foundation/DKRegExpMatcher.h"
#include "platform/Paths.h"

namespace velmor::app {
namespace detail_extensions {

// Guards gTotalSize alone; the dictionaries passed to setSizeObject belong to the callers and are
// not covered.
std::mutex totalMutex;
double gTotalSize = 0;

// Null stands for a pattern the matcher refused, so callers must test the result before using it.
// Only DKRegExpError is caught; other exceptions pass through.
std::unique_ptr<DKRegExpMatcher> matcher(std::string_view pattern, int options) {
  try {
    return DKRegExpMatcher::regexWithPattern(pattern, options);
  } catch (const DKRegExpError&) {
    return nullptr;
  }
}

// Compares byte by byte, and a text that is the start of the other sorts first: "ab" before "ABC".
// Names differing only in case give 0, so a sort must be stable to keep their order.
int compareIgnoringCase(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    const int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Plain byte order, so every capital A-Z sorts before the small letters: "B" (66) before "a" (97).
int compare(std::string_view a, std::string_view b) { return a == b ? 0 : (a < b ? -1 : 1); }

// A missing key reads as an empty text, so an entry without it still has a place in the order.
std::string field(const FileEntry& entry, const char* key) {
  const auto found = entry.find(key);
  return found == entry.end() ? std::string() : found->second;
}

// Folders first, then the paths in the given order.
int byKindThenPath(bool aFolder, bool bFolder, std::string_view a, std::string_view b, bool ignoreCase) {
  if (aFolder != bFolder) return aFolder ? -1 : 1;
  return ignoreCase ? compareIgnoringCase(a, b) : compare(a, b);
}

}  // namespace detail_extensions

std::string removeFirstPathComponent(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  const std::string_view rest = absolute ? path.substr(1) : path;
  // For "/a/b/c" the rest is "a/b/c" with its slash at 1, leaving "b/c" behind the restored "/". A
  // trailing slash counts as a separator: "/a/" gives "/".
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return {};
  return (absolute ? "/" : "") + std::string(rest.substr(slash + 1));
}

bool matchedByPattern(std::string_view text, std::string_view pattern, int options) {
  // Only yes or no is needed here, so REG_NOSUB spares the match positions. The two functions
  // below need those positions and must not add it.
  const auto m = detail_extensions::matcher(pattern, options | REG_NOSUB);
  return m && m->matchesString(text);
}

std::optional<std::string> substringMatchedByPattern(std::string_view text, std::string_view pattern, int options) {
  const auto m = detail_extensions::matcher(pattern, options);
  if (!m) return std::nullopt;
  return m->matchedSubstringOfString(text);
}

std::optional<std::vector<std::string>> substringsCapturedByPattern(std::string_view text, std::string_view pattern,
                                                                     int options) {
  const auto m = detail_extensions::matcher(pattern, options);
  if (!m) return std::nullopt;
  return m->capturedSubstringsOfString(text);
}

// The comparison is on plain text, not whole components: "/a/b" also finds "/a/bc". At each prefix
// the list is searched in order, so a longer prefix wins over an earlier element.
std::optional<std::string> objectWithPrefix(const std::vector<std::string>& list, std::optional<std::string_view> path) {
  if (!path || list.empty()) return std::nullopt;
  const bool absolute = !path->empty() && path->front() == '/';
  // Counts the non-empty parts, so doubled or trailing slashes add nothing: "a//b/" has 2.
  auto components = [](std::string_view p) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < p.size();) {
      const std::size_t next = std::min(p.find('/', at), p.size());
      if (next > at) ++n;
      at = next + 1;
    }
    return n;
  };
  // A relative path is tried while it has two components or more; an absolute one down to "/".
  const std::size_t least = absolute ? 0 : 2;
  std::string prefix(*path);
  if (components(prefix) < (absolute ? 1 : 2)) return std::nullopt;
  // For "/a/b" the tries are "/a/b", "/a" and "/"; for "a/b/c" they are "a/b/c" and "a/b". With
  // least at 0 this condition cannot end an absolute search; the break at "/" does.
  while (components(prefix) >= least) {
    for (const std::string& element : list)
      if (element.rfind(prefix, 0) == 0) return element;
    if (prefix == "/") break;
    prefix = platform::Paths::parent(prefix);
    // Keeps an absolute search from going on with an empty prefix, which would match every element
    // and never reach the break.
    if (absolute && prefix.empty()) prefix = "/";
  }
  return std::nullopt;
}

void setSizeObject(platform::PlistDict& sizes, const platform::PlistValue& size, const std::string& forKey) {
  // Must come before the addition: storing "a" as 100 and later as 150 leaves both the entry and
  // its share of the total at 100.
  if (sizes.count(forKey)) return;
  sizes[forKey] = size;
  std::lock_guard lock(detail_extensions::totalMutex);
  detail_extensions::gTotalSize += size.doubleValue();
}

double totalSizeValue() {
  std::lock_guard lock(detail_extensions::totalMutex);
  return detail_extensions::gTotalSize;
}

void setTotalSizeValue(double total) {
  std::lock_guard lock(detail_extensions::totalMutex);
  detail_extensions::gTotalSize = total;
}

// Looks one way only: keys found just in the receiver are not reported. Values count as equal when
// their boolValue agrees, whatever else they hold.
platform::PlistDict modifiedEntriesInDictionary(const platform::PlistDict& receiver, const platform::PlistDict& other) {
  platform::PlistDict changed;
  for (const auto& [key, value] : other) {
    const auto mine = receiver.find(key);
    if (mine == receiver.end() || mine->second.boolValue() != value.boolValue()) changed[key] = value;
  }
  return changed;
}

int sortRemoteFilesAndFolder(const FileEntry& a, const FileEntry& b, std::optional<std::string_view> context) {
  // Both paths get the same base, so it does not affect the text order; it is there because the
  // folder test needs the full path.
  const std::string base = context ? std::string(*context) + "/" : "/";
  const std::string pa = base + detail_extensions::field(a, "filePath");
  const std::string pb = base + detail_extensions::field(b, "filePath");
  return detail_extensions::byKindThenPath(DKUtility::isRemoteDirectory(pa), DKUtility::isRemoteDirectory(pb), pa, pb,
                                           true);
}

int sortSearchedFiles(const FileEntry& a, const FileEntry& b) {
  const std::string pa = detail_extensions::field(a, "filePath"), pb = detail_extensions::field(b, "filePath");
  return detail_extensions::byKindThenPath(DKUtility::isRemoteDirectory(pa), DKUtility::isRemoteDirectory(pb), pa, pb,
                                           true);
}

// The names are joined to the folder first because isDirectory must be given the full path, not a
// bare name.
int sortLocalFilesAndFolder(const std::string& a, const std::string& b, std::string_view folder) {
  const std::string pa = platform::Paths::join(folder, a), pb = platform::Paths::join(folder, b);
  return detail_extensions::byKindThenPath(DKUtility::isDirectory(pa), DKUtility::isDirectory(pb), pa, pb, true);
}

int sortFiles(const std::string& a, const std::string& b, std::string_view folder) {
  return detail_extensions::compare(platform::Paths::join(folder, a), platform::Paths::join(folder, b));
}

int sortSnapshotObjects(const FileEntry& a, const FileEntry& b) {
  return detail_extensions::compare(detail_extensions::field(a, "filePath"), detail_extensions::field(b, "filePath"));
}

}  // namespace velmor::app
