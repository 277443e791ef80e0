// The application's string and collection helpers that the shared ones lack: the first path component
// dropped, pattern tests over the POSIX matcher, the ancestor-prefix search of a path list, the running size
// total of a backup's items, the changed entries of a selection, and the comparators of its file lists.
// The running total is process-wide under a lock; everything else is stateless. Safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/CollectionExtensions.h"
#include "common/foundation/StringExtensions.h"
#include "platform/PlistValue.h"

namespace velmor::app {

// "/a/b/c" gives "/b/c", "a/b/c" gives "b/c"; a text of one component (or "/") gives "".
std::string removeFirstPathComponent(std::string_view path);

// The text matches the extended, case-insensitive pattern (extra regcomp flags in options); false for a
// pattern the matcher refuses.
bool matchedByPattern(std::string_view text, std::string_view pattern, int options = 0);
std::optional<std::string> substringMatchedByPattern(std::string_view text, std::string_view pattern, int options = 0);
// The whole match, then each group's text; nullopt without a match.
std::optional<std::vector<std::string>> substringsCapturedByPattern(std::string_view text, std::string_view pattern,
                                                                     int options = 0);

// The first element beginning with the path, else with its parent folder, and so on up to "/" (tried once
// for an absolute path); nullopt when nothing matches, for a path of one part, or for an empty list.
std::optional<std::string> objectWithPrefix(const std::vector<std::string>& list, std::optional<std::string_view> path);

// Stores the size under a key not yet present and adds it to the running total; a key present already
// changes nothing (an item is counted once).
void setSizeObject(platform::PlistDict& sizes, const platform::PlistValue& size, const std::string& forKey);
double totalSizeValue();
void setTotalSizeValue(double total);

// The entries of other whose key the receiver lacks or whose flag differs from the receiver's.
platform::PlistDict modifiedEntriesInDictionary(const platform::PlistDict& receiver, const platform::PlistDict& other);

// Comparators: negative, 0 or positive as a sorts before, with or after b.
using FileEntry = std::map<std::string, std::string>;
// Remote entries under a folder (context) by "filePath": folders first, then by path ignoring case.
int sortRemoteFilesAndFolder(const FileEntry& a, const FileEntry& b, std::optional<std::string_view> context);
// Search results by their whole "filePath": folders first, then ignoring case.
int sortSearchedFiles(const FileEntry& a, const FileEntry& b);
// Local names under a folder: folders before files, then by path ignoring case.
int sortLocalFilesAndFolder(const std::string& a, const std::string& b, std::string_view folder);
// Local names under a folder by path, with case.
int sortFiles(const std::string& a, const std::string& b, std::string_view folder);
// Entries by "filePath", with case.
int sortSnapshotObjects(const FileEntry& a, const FileEntry& b);

}  // namespace velmor::app
