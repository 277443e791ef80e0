// Answers a database-fed backup's questions about the account's file database and the profile's dedup
// enumeration from the registry of accounts: its database controller, and the registered enumeration's walk,
// checksum pass, merge, exclusions and ejected volumes. The registry outlives it. Safe from any thread.
#pragma once

#include "daemon/managers/DBFetchEnumerationSource.h"

namespace velmor::daemon {

class UserDS;

class UserDSEnumerationSource final : public DBFetchEnumerationSource {
 public:
  explicit UserDSEnumerationSource(UserDS& registry) : registry_(registry) {}

  std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view userName,
                                                                  std::string_view profile) override;
  bool isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                      std::string_view backupType) override;
  int isChecksumInsertionInProgressForUser(std::string_view userName, std::string_view profile,
                                           std::string_view backupType) override;
  bool isMergeCDPIntoMainTableIsInProgress(std::string_view profile, std::string_view backupType) override;
  bool didExclude(std::string_view profile, std::string_view backupType) override;
  bool hasEjectedVolumes(std::string_view profile, std::string_view backupType) override;
  void removeEnumerationControllerForProfile(std::string_view profile, std::string_view backupType) override;

 private:
  UserDS& registry_;
};

}  // namespace velmor::daemon
