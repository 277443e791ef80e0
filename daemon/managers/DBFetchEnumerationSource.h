// What a database-fed backup asks of the account's file database and of the profile's dedup enumeration:
// the database controller, whether the enumeration still walks, its checksum pass and merge state, what it
// left out, and its removal from the registry. The daemon core implements it over its registry of
// enumerations; tests hand in a fake. Safe to call from any thread.
#pragma once

#include <memory>
#include <string_view>

namespace velmor {
class DataBaseController;
}

namespace velmor::daemon {

class DBFetchEnumerationSource {
 public:
  // Checksum pass states of an enumeration.
  static constexpr int kChecksumNotStarted = 0;
  static constexpr int kChecksumRunning = 1;
  static constexpr int kChecksumComplete = 2;

  virtual ~DBFetchEnumerationSource() = default;

  // nullptr when the account has no file database.
  virtual std::shared_ptr<velmor::DataBaseController> dbControllerForUser(std::string_view userName,
                                                                          std::string_view profile) = 0;
  // The registered enumeration of the profile and type belongs to the account and walks now.
  virtual bool isEnumerationInProgressForUser(std::string_view userName, std::string_view profile,
                                              std::string_view backupType) = 0;
  // Its checksum pass state (kChecksumNotStarted without an enumeration).
  virtual int isChecksumInsertionInProgressForUser(std::string_view userName, std::string_view profile,
                                                   std::string_view backupType) = 0;
  // Its merge of recorded continuous-protection changes into the file table runs now.
  virtual bool isMergeCDPIntoMainTableIsInProgress(std::string_view profile, std::string_view backupType) = 0;
  // It left an excluded item out; it saw volumes of the set go away.
  virtual bool didExclude(std::string_view profile, std::string_view backupType) = 0;
  virtual bool hasEjectedVolumes(std::string_view profile, std::string_view backupType) = 0;
  virtual void removeEnumerationControllerForProfile(std::string_view profile, std::string_view backupType) = 0;
};

}  // namespace velmor::daemon
