// The plain file functions of the loggers: appending text to a log file (created 0640, never through a
// symlink), the size check that moves a grown log aside, and two small probes. Stateless; safe to call
// from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"

namespace velmor {

// Mode of a log file the loggers create. As root the file also gets the group "velmor" when it exists, so
// the desktop programs' log viewer can read it.
inline constexpr unsigned kLogFileMode = 0640;

// Appends text to the file at path, creating it when missing. An empty path or text writes nothing and
// succeeds. A path that is not absolute, a missing folder, a symlink, a non-regular file or a file with other hard links is refused.
platform::SecureFile::Status writeToFile(std::string_view path, std::string_view text);

// Opens the file for appending (creating it) and closes it; the result of closing, 0 when it cannot open.
int flushFileData(const std::string& path);
// The first byte of the file, -1 for an empty file, 0 when it cannot be opened.
int readFile(const std::string& path);

// Earlier files of a log kept beside it: "<path>.1" (the newest) to "<path>.5".
inline constexpr int kKeptLogGenerations = 5;

// Size check: a file larger than limit bytes is moved aside (rotateLog), so the next line starts a new
// file and the lines before it stay in the kept generations. With honourRetain, nothing moves while the
// account setting asks to retain logs. Returns true when the file was moved.
bool rotateIfLarger(const std::string& path, std::uint64_t limit, bool honourRetain = true);
// Moves the file to "<path>.1", each kept generation one further ("<path>.1" to "<path>.2" ...) and drops
// the oldest. Renames only, so no link is followed. Returns true when the file was moved.
bool rotateLog(const std::string& path);
// Name of a generation kept by rotateLog, 1 being the newest.
std::string rotatedLogPath(std::string_view path, int generation = 1);

}  // namespace velmor
