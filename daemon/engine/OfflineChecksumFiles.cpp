#include "daemon/engine/OfflineChecksumFiles.h"

#include "common/foundation/DKUtilityFormats.h"
#include "platform/SecureFile.h"

namespace velmor::daemon {

OfflineChecksumFiles::OfflineChecksumFiles(std::string encKeyPath, std::string rootUserFolder,
                                           std::string userName)
    : encKeyPath_(std::move(encKeyPath)),
      rootUserFolder_(std::move(rootUserFolder)),
      userName_(std::move(userName)) {}

void OfflineChecksumFiles::createTempCheckSumsFile() const {
  if (!encKeyPath_.empty())
    platform::SecureFile::writeAtomically(encKeyPath_ + "ENCLTEMP.chk",
                                          DKUtility::md5HashOfFilePath(encKeyPath_ + "ENCL"), 0644);
  if (!rootUserFolder_.empty() && !userName_.empty())
    platform::SecureFile::writeAtomically(rootUserFolder_ + "/" + userName_ + "temp.chk",
                                          DKUtility::md5HashOfString(userName_), 0644);
}

bool OfflineChecksumFiles::validateCheckSumsFiles() const {
  auto samePair = [](const std::string& stored, const std::string& temporary) {
    const auto a = platform::SecureFile::readAll(stored);
    const auto b = platform::SecureFile::readAll(temporary);
    return a && b && *a == *b;
  };
  if (encKeyPath_.empty() || rootUserFolder_.empty() || userName_.empty()) return false;
  return samePair(encKeyPath_ + "ENCL.chk", encKeyPath_ + "ENCLTEMP.chk") &&
         samePair(rootUserFolder_ + "/" + userName_ + ".chk", rootUserFolder_ + "/" + userName_ + "temp.chk");
}

}  // namespace velmor::daemon
