#include "daemon/core/UserDSEnumerationSource.h"

#include "daemon/core/UserDS.h"
#include "daemon/dedup/DedupCdpMerge.h"
#include "daemon/dedup/DedupFileEnumeration.h"

namespace velmor::daemon {

std::shared_ptr<velmor::DataBaseController> UserDSEnumerationSource::dbControllerForUser(std::string_view userName,
                                                                                         std::string_view profile) {
  return registry_.dbControllerForUser(userName, profile);
}

bool UserDSEnumerationSource::isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                                             std::string_view backupType) {
  return registry_.isEnumerationInProgressForUser(userName, profile, backupType);
}

int UserDSEnumerationSource::isChecksumInsertionInProgressForUser(std::string_view userName,
                                                                  std::string_view profile,
                                                                  std::string_view backupType) {
  return registry_.isChecksumInsertionInProgressForUser(userName, profile, backupType);
}

bool UserDSEnumerationSource::isMergeCDPIntoMainTableIsInProgress(std::string_view profile,
                                                                  std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->cdp().isMergeCDPIntoMainTableIsInProgress();
}

bool UserDSEnumerationSource::didExclude(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && enumeration->didExclude();
}

bool UserDSEnumerationSource::hasEjectedVolumes(std::string_view profile, std::string_view backupType) {
  const auto enumeration = registry_.getEnumerationControllerForProfile(profile, backupType);
  return enumeration && !enumeration->ejectedVolumesSet().empty();
}

void UserDSEnumerationSource::removeEnumerationControllerForProfile(std::string_view profile,
                                                                    std::string_view backupType) {
  registry_.removeEnumerationControllerForProfile(profile, backupType);
}

}  // namespace velmor::daemon
