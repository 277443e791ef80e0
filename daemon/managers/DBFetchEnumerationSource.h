// What a database-fed backup asks of the account's file database and of the profile's dedup enumeration:
// the database controller, whether the enumeration still walks, its checksum pass and merge state, what it
// left out, and its removal from the registry. The daemon core implements it over its registry of
// enumerations; tests hand in a fake. Safe to call from any thread.
#pragma once

#include <memory>
#include <string>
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

  // --- What the manager of a database-fed backup asks besides (a source without enumerations answers
  // as the defaults do) ---
  // The account details a fresh enumeration is made with (its port comes from the registry).
  struct FreshEnumeration {
    std::string userName;
    std::string profile;
    std::string backupType;
    std::string encodedPassword;
    std::string encodedPrivateKey;
    std::string userAtServer;  // "<lower-cased user>@<server>::home/"
  };
  // An enumeration of the profile and type is registered.
  virtual bool hasEnumeration(std::string_view /*profile*/, std::string_view /*backupType*/) { return false; }
  // Stops the registered enumeration's walk; it stays registered.
  virtual void stopEnumeration(std::string_view /*profile*/, std::string_view /*backupType*/) {}
  // Makes a new enumeration, registers it in place of any other of the profile and type and starts its walk
  // on a thread of its own; then drops the tables earlier rebuilds left. False when none could be made.
  virtual bool startFreshEnumeration(const FreshEnumeration& /*details*/) { return false; }
  // The registered enumeration's checksum pass state (kChecksumNotStarted without one).
  virtual int checksumCreationStatus(std::string_view /*profile*/, std::string_view /*backupType*/) {
    return kChecksumNotStarted;
  }
  // Starts the registered enumeration's checksum pass on behalf of a backup (marked as such, and over the
  // recorded continuous-protection changes as well). False without an enumeration.
  virtual bool startBackupInitiatedChecksum(std::string_view /*profile*/, std::string_view /*backupType*/) {
    return false;
  }
  // The running or last pass was started by a backup.
  virtual bool isBackupInitiatedChecksum(std::string_view /*profile*/, std::string_view /*backupType*/) {
    return false;
  }
  // Drops the profile's pending start-backup timer, when it has one.
  virtual void removeStartBackupTimer(std::string_view /*profile*/) {}
};

}  // namespace velmor::daemon
