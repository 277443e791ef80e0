// Adding one record to a day's log index, the rule every index writer follows: the file must end with the
// closing "</records>" (trailing blanks and line ends aside); the record replaces that tail and brings its
// own closing tag. A file ending otherwise is damaged: it is kept aside as "<name>.damaged" and a new file
// is started, so nothing is cut blindly. Values go in escaped (or as CDATA with "]]>" split), so no name can
// break the day's file. The pure rules are shared with the daemon's writers, which reach the file through
// their own safe folder; append() is for a writer that owns the folder itself. Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"

namespace velmor {

class DailyLogIndexAppender {
 public:
  static constexpr const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  static constexpr const char* kClosing = "</records>";
  // The start of a file the daemon's writers create: the declaration and the list element on one line.
  static constexpr const char* kCompactStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><records>";

  // XML character data of a value: "&", "<", ">" and both quotes as entities.
  static std::string escaped(std::string_view text);
  // A CDATA section holding the text; "]]>" inside is split across two sections.
  static std::string cdata(std::string_view text);

  struct Appended {
    std::string text;      // the file's new content
    bool damaged = false;  // the existing content was no index and must be kept aside
  };
  // The content after adding `record` (which ends with the closing tag and what the writer puts after it)
  // to `existing` (nullopt: no file yet, which then starts with newFileStart); afterAppend follows the record
  // only when it joins an existing file.
  static Appended appendedText(const std::optional<std::string>& existing, std::string_view record,
                               std::string_view newFileStart = kCompactStart, std::string_view afterAppend = {});

  // Adds the record to the index file at path under the flock of "<path>.lock", replacing the file
  // atomically (mode 0600). A damaged file is moved to "<path>.damaged" first; a file larger than an index
  // can be is treated the same. A link at the path is refused (ELOOP) and nothing is written.
  static platform::SecureFile::Status append(const std::string& path, std::string_view record,
                                             std::string_view newFileStart = kCompactStart,
                                             std::string_view afterAppend = {});
};

}  // namespace velmor
