#include "common/logging/ClientDKLogger.h"

#include "common/logging/DKLogger.h"
#include "common/logging/LogFiles.h"

namespace velmor {

const std::array<std::string_view, 4>& ClientDKLogger::messageStrings() {
  static constexpr std::array<std::string_view, 4> kNames{"Information", "Success", "Error", "Warning"};
  return kNames;
}

std::string ClientDKLogger::mappedUserName() { return DKLogger::mappedUserName(); }
std::string ClientDKLogger::actualUserName() { return DKLogger::actualUserName(); }

platform::SecureFile::Status CwriteToFile(std::string_view path, std::string_view text) {
  return writeToFile(path, text);
}
int CflushFileData(const std::string& path) { return flushFileData(path); }
int CreadFile(const std::string& path) { return readFile(path); }

}  // namespace velmor
