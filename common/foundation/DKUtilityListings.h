// Server listings: turns the listing script's and the storage utility's listings into entries,
// keeps the process-wide record of which remote paths are folders and how large remote files are, cuts file
// names out of the utility's output lines and takes apart nightly-snapshot paths. Names from the server are
// checked before they become entries. The shared record is guarded by one lock; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::DKUtility {

// One entry of a remote listing.
struct ServerFileEntry {
  std::string filePath;  // the entry's name
  std::string fileSize;
  std::string fileModificationDate;
  std::optional<std::string> version;  // bracketed listings only
  bool operator==(const ServerFileEntry&) const = default;
};

// A name the server handed us that may later be joined to a local folder: not empty, no leading "/", no "."
// or ".." component, no NUL or other control character.
bool isSafeServerName(std::string_view name);
// root + "/" + name when the name is safe (a trailing "/" of root is not doubled); nullopt otherwise.
std::optional<std::string> safeJoin(std::string_view root, std::string_view name);

// Entries of the listing script's text ("||"-separated pieces of "...//name|size|time|mode"). Names starting
// with "." are left out unless showHiddenFiles (the "ShowHiddenFilesKey " preference) is set.
std::vector<ServerFileEntry> collectServerFiles(std::string_view listing, bool showHiddenFiles = false);
// Entries of the storage utility's bracketed listing text of `folder`.
std::vector<ServerFileEntry> collectZTSServerFiles(std::string_view folder, std::string_view listing);

// The shared record of remote folders and sizes. Writes before the first collecting call are ignored.
void setDirNode(std::string_view kind, std::string_view size, std::string_view name, std::string_view folder);
std::optional<std::string> remoteFileSize(std::string_view fullPath);
void setRemoteSize(std::string_view size, std::string_view fullPath);
bool isRemoteDirectory(std::string_view fullPath);
void setRemoteDirectoryState(std::string_view state, std::string_view fullPath);
inline void resetRemoteFileSize() {}
inline void printRemoteDirectoryCheckList() {}
// Forgets the shared record as if no collecting call had run (tests only).
void resetServerListingsForTesting();

// Fields of one line of the utility's output.
struct OutputLineFields {
  std::optional<std::string> fileSize;
  std::optional<std::string> filePath;
  std::optional<std::string> fileModifiedDate;
  std::optional<std::string> version1;
  std::optional<std::string> filePermission;
};
// "[time][size][version][trash][name]..." search or listing line; nullopt for fewer than 5 "]" pieces.
std::optional<OutputLineFields> parsedEntriesForOutputInfoSearch1(std::string_view line);
// Older bracketed column orders; also records the size under the name in the shared record.
std::optional<OutputLineFields> parsedEntriesForOutputInfoSearch(std::string_view line, bool forZTSUser);
// Blank-separated line: size (2nd), date (3rd), path (5th on).
OutputLineFields parsedEntriesForOutputInfoSearch(std::string_view line);
// Blank-separated line: size (2nd), path (after the 4th; the whole line when shorter).
OutputLineFields parsedEntriesForInfo(std::string_view line);
// The name in a "verification failed" error line, or nullopt.
std::optional<std::string> parseError(std::string_view line);

// Byte index of the first occurrence of c, or -1.
int LocateCharecter(std::string_view text, char c);
// "[name]" (first "[" to last "]" of a line, brackets kept), else "\"name\"", else empty.
std::string getZtsOutFileName(std::string_view line);
inline std::string getZtsOutFileName1(std::string_view line) { return getZtsOutFileName(line); }
// From the first "[" to the end of the line, or empty.
std::string getZtsOutSpecialFileName(std::string_view line);
// From the first to the last double quote, quotes kept, or empty.
std::string getFileName(std::string_view line);

// The label of a nightly-snapshot path ("/BackUp_nightly.3/Users/a" gives "3"); empty for other paths.
std::string snapshotVersion(std::string_view serverPath);
// Snapshot label and the path inside the snapshot ("/Users/a"); for a path without a snapshot, the empty
// label and the path itself. The inner path is nullopt when the snapshot folder is all there is.
std::pair<std::string, std::optional<std::string>> parentFolderAndFilePath(std::string_view serverPath);

// Stable reorders: snapshot folders ("BackUp_nightly..."), then "..._MAC" folders, then the rest.
void moveSnapshotFoldersToTop(std::vector<ServerFileEntry>& entries);
// "..._MAC" folders first, then the rest.
std::vector<ServerFileEntry>& sortMacFoldersInSnapshots(std::vector<ServerFileEntry>& entries);

}  // namespace velmor::DKUtility
