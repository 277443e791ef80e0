#include "daemon/engine/OfflineChecksumFiles.h"

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

namespace {
// Only absolute folders (a missing setting must not name a file in the daemon's working folder) and a user
// name that is one plain path component.
bool absolute(const std::string& path) { return !path.empty() && path.front() == '/'; }
bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}
}  // namespace

OfflineChecksumFiles::OfflineChecksumFiles(std::string encKeyPath, std::string rootUserFolder,
                                           std::string userName)
    : encKeyPath_(std::move(encKeyPath)),
      rootUserFolder_(std::move(rootUserFolder)),
      userName_(std::move(userName)) {}

void OfflineChecksumFiles::createTempCheckSumsFile() const {
  if (absolute(encKeyPath_))
    platform::SecureFile::writeAtomically(encKeyPath_ + "ENCLTEMP.chk",
                                          DKUtility::md5HashOfFilePath(encKeyPath_ + "ENCL"), 0644);
  if (absolute(rootUserFolder_) && plainName(userName_))
    platform::SecureFile::writeAtomically(rootUserFolder_ + "/" + userName_ + "temp.chk",
                                          DKUtility::md5HashOfString(userName_), 0644);
}

bool OfflineChecksumFiles::validateCheckSumsFiles() const {
  auto samePair = [](const std::string& stored, const std::string& temporary) {
    const auto a = platform::SecureFile::readAll(stored, platform::SecureFile::kSmallFileBytes);
    const auto b = platform::SecureFile::readAll(temporary, platform::SecureFile::kSmallFileBytes);
    return a && b && *a == *b;
  };
  if (!absolute(encKeyPath_) || !absolute(rootUserFolder_) || !plainName(userName_)) return false;
  return samePair(encKeyPath_ + "ENCL.chk", encKeyPath_ + "ENCLTEMP.chk") &&
         samePair(rootUserFolder_ + "/" + userName_ + ".chk", rootUserFolder_ + "/" + userName_ + "temp.chk");
}

}  // namespace velmor::daemon
