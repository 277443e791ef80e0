// The per-operation twin of DKLogger, used through class methods only: the same unbuffered entries, with
// the date and name formats as written (no bundle look-up) and no size checks. Also the user-name pair
// that ClientDKBackupProgressLogger rewrites with, and the unit's plain file functions. Safe to call from
// any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/logging/LineLogger.h"
#include "platform/SecureFile.h"

namespace velmor {

class ClientDKLogger
    : public LineLogger<LineLogWriter::Flavor{.localizedFormats = false, .checksSize = false}> {
 public:
  // Names of the message types 0 to 3; no line prints them.
  static const std::array<std::string_view, 4>& messageStrings();

  // As DKLogger's.
  static std::string mappedUserName();
  static std::string actualUserName();
};

// The unit's plain file functions, as writeToFile, flushFileData and readFile.
platform::SecureFile::Status CwriteToFile(std::string_view path, std::string_view text);
int CflushFileData(const std::string& path);
int CreadFile(const std::string& path);

}  // namespace velmor
