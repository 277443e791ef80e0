// The record databases that local backups keep on their destination drives: every poll tick merges the
// waiting change files of the last signed-in account and of the daemon's current account into their
// destination databases while the drive is mounted, and a "DeleteFilesFromDB" request removes the rows of
// files the application deleted there. The destination is read only from the account's destination file
// in the requesting profile's home, never following a link, and the database only as that profile's user
// may reach and write it (DriveIndexFolder). Safe to call from any thread; the merge serialises itself.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/db/DataBaseWrapper.h"
#include "platform/ProfileFiles.h"

namespace velmor::daemon {

class RecordDatabaseHost;

class LocalDestinationRecords {
 public:
  using IsVolume = std::function<bool(std::string_view path)>;
  using ProfileLookup = std::function<std::optional<platform::ProfileFiles::Profile>(std::string_view user)>;

  // Requires: the host outlives this object. Empty functions mean the system's mount table and password
  // database.
  explicit LocalDestinationRecords(RecordDatabaseHost& host, IsVolume isVolume = {}, ProfileLookup profiles = {},
                                   velmor::DataBaseWrapper::Notifier notifier = {});

  // The merge of the poll tick.
  void updateLocalDBinBackground();
  // data: {"deleteArray", "UserName", "Profile", ...}; the dispatcher has checked that the sender may act
  // for "Profile" and that a "DestinationDrivePath" the request carries lies in the account's destination.
  void deleteRecordInLocalDB(const nlohmann::json& data);

  // The destination read last.
  std::string mLocalBackupDestinatioPath() const;
  velmor::DataBaseWrapper& commonDatabaseHandler() { return merger_; }

  // The account's destination as its destination file in the profile's home names it; nullopt when the
  // file is missing, refused (not the user's, a link on the way, too large) or names no absolute path.
  static std::optional<std::string> destinationOf(std::string_view account,
                                                  const platform::ProfileFiles::Profile& profile);
  // The same, kept as the destination read last.
  std::optional<std::string> readDestination(std::string_view account, const platform::ProfileFiles::Profile& profile);
  // D: the destination folder of the account on that destination.
  static std::optional<std::string> destinationFolder(std::string_view destination, std::string_view account);

 private:
  void mergeFor(std::string_view account, std::string_view profileName,
                const platform::ProfileFiles::Profile& profile, bool& destinationFound);

  RecordDatabaseHost& host_;
  IsVolume isVolume_;
  ProfileLookup profiles_;
  velmor::DataBaseWrapper merger_;
  mutable std::mutex mutex_;
  std::string destination_;
};

}  // namespace velmor::daemon
