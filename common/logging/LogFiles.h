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
// succeeds. A missing folder, a symlink, a non-regular file or a file with other hard links is refused.
platform::SecureFile::Status writeToFile(std::string_view path, std::string_view text);

// Opens the file for appending (creating it) and closes it; the result of closing, 0 when it cannot open.
int flushFileData(const std::string& path);
// The first byte of the file, -1 for an empty file, 0 when it cannot be opened.
int readFile(const std::string& path);

// Size check: a file larger than limit bytes is renamed to "<path>.1" (replacing an older one), so one
// earlier file is kept and the next line starts a new one. With honourRetain, nothing moves while the
// account setting asks to retain logs. Returns true when the file was moved.
bool rotateIfLarger(const std::string& path, std::uint64_t limit, bool honourRetain = true);
// Name of the previous file kept by rotateIfLarger.
std::string rotatedLogPath(std::string_view path);

}  // namespace velmor
