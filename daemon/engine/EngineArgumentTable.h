// The storage utility's arguments of one operation, each under a fixed key, so that later steps replace or
// drop one argument (the bandwidth limit, the root and relative options, the check-file option) without
// parsing a list. Values are complete argument texts. Keys are kept in name order and the per-engine lists
// append values in that order, so lists are deterministic. A value; copy it to share it between threads.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::daemon {

// The keys of the table; each has exactly one template (EngineArgumentTable::templateForKey).
namespace EngineArgumentKey {
inline constexpr std::string_view MFileFromArgument = "MFileFromArgument";
inline constexpr std::string_view MOutputFileArgument = "MOutputFileArgument";
inline constexpr std::string_view MErrorFileArgument = "MErrorFileArgument";
inline constexpr std::string_view MRelativeArgument = "MRelativeArgument";
inline constexpr std::string_view MAddProgressArgument = "MAddProgressArgument";
inline constexpr std::string_view MTrashArgument = "MTrashArgument";
inline constexpr std::string_view MXmlOutputrgument = "MXmlOutputrgument";
inline constexpr std::string_view MEncodeArgument = "MEncodeArgument";
inline constexpr std::string_view MTimeoutArgument = "MTimeoutArgument";
inline constexpr std::string_view MBandWidthArgument = "MBandWidthArgument";
inline constexpr std::string_view MPrivateKeyArgument = "MPrivateKeyArgument";
inline constexpr std::string_view MPasswordFileArgument = "MPasswordFileArgument";
inline constexpr std::string_view MNoAuthArgument = "MNoAuthArgument";
inline constexpr std::string_view MtempPathArgument = "MtempPathArgument";
inline constexpr std::string_view MNoVersionArgument = "MNoVersionArgument";
inline constexpr std::string_view MEncryptedFileOptionArgument = "MEncryptedFileOptionArgument";
inline constexpr std::string_view MPortableArgument = "MPortableArgument";
inline constexpr std::string_view MPortableDestinationArgument = "MPortableDestinationArgument";
inline constexpr std::string_view MRootArgument = "MRootArgument";
inline constexpr std::string_view MChkCancelArgument = "MChkCancelArgument";
inline constexpr std::string_view MNickNameArgument = "MNickNameArgument";
inline constexpr std::string_view MDeviceIdArgument = "MDeviceIdArgument";
inline constexpr std::string_view MTypeArgument = "MTypeArgument";
inline constexpr std::string_view MEmptyProxyArgument = "MEmptyProxyArgument";
inline constexpr std::string_view MSeekIdArgument = "MSeekIdArgument";
inline constexpr std::string_view MMaskNameArgument = "MMaskNameArgument";
inline constexpr std::string_view MPortArgument = "MPortArgument";
inline constexpr std::string_view MCluPath = "MCluPath";
inline constexpr std::string_view MDestinationPath = "MDestinationPath";
inline constexpr std::string_view MProxy = "MProxy";
inline constexpr std::string_view MUserAtServer = "MUserAtServer";
inline constexpr std::string_view MRestoreLocation = "MRestoreLocation";
inline constexpr std::string_view MNoRelativeArgument = "MNoRelativeArgument";
inline constexpr std::string_view MProgressForRsyncArgument = "MProgressForRsyncArgument";
inline constexpr std::string_view MBlockSize = "MBlockSize";
inline constexpr std::string_view MInplace = "MInplace";
inline constexpr std::string_view MT = "MT";
inline constexpr std::string_view MCompress = "MCompress";
inline constexpr std::string_view Mbwlimit = "Mbwlimit";
inline constexpr std::string_view MV = "MV";
inline constexpr std::string_view MAppIDArgument = "MAppIDArgument";
}  // namespace EngineArgumentKey

// What a backup's table is made of: the account's and the operation's values and the paths of the files the
// utility reads. The secrets themselves never come here, only the files that hold them.
struct BackupArgumentValues {
  // Account.
  std::string userName;
  std::string loggedUserName;  // the name as typed at sign-in (rsync accounts)
  std::string storageServer;
  std::string portArgument;  // the whole "--port=" option
  std::string deviceID;
  std::string mpcName;
  bool isDefaultKeyAccount = false;
  // Operation.
  std::int32_t operationType = 0;
  std::int32_t serverType = 0;
  std::int32_t startType = 0;
  std::string destinationForEngine;
  // The work folder and the files in it.
  std::string workFolder;
  std::string cancelFilePath;
  std::string bandwidthFilePath;
  std::string passwordFilePath;
  std::string privateKeyFilePath;
  // The proxy option, and the registry's account type (3 rsync) that decides whether it is passed.
  std::string proxyArgument;
  int accountType = 0;
  // Rsync: the bandwidth percentage the rate limit is computed from.
  double bandwidthValue = 0;
  std::string executablePath;
};

class EngineArgumentTable {
 public:
  // The template of a key ("--files-from=%@", "--relative", ...); nullopt for a key outside the vocabulary.
  static std::optional<std::string_view> templateForKey(std::string_view key);
  // Every key of the vocabulary, in name order.
  static std::vector<std::string_view> allKeys();
  // The key's template filled with one value ("%@" a text, "%d" a whole number, "%.0f" a number); the
  // template itself for a key without a placeholder. Requires: a key of the vocabulary.
  static std::string argument(std::string_view key, std::string_view value);
  static std::string argument(std::string_view key, double value);

  // The resource key of the executable of a server type: 0 storage service, 3 rsync, any other dedup.
  static std::string_view executableKeyForServerType(std::int32_t serverType);
  // The rsync rate limit (KB/s) for a bandwidth percentage: value x 327.65 rounded up; 0 for a value that is
  // not positive, so the rate is never negative.
  static std::int64_t rsyncRateForBandwidthValue(double value);

  // The table of a backup. Rsync accounts always get the tunnel form of the target: the plain form is never
  // built (the manager refuses an rsync account without the tunnel before it asks for a table).
  static EngineArgumentTable forBackup(const BackupArgumentValues& values);

  bool empty() const { return entries_.empty(); }
  bool contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }
  // The value of a key, or nullopt.
  std::optional<std::string> value(std::string_view key) const;
  void set(std::string_view key, std::string value) {
    entries_.insert_or_assign(std::string(key), std::move(value));
  }
  void remove(std::string_view key);
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }
  // The values, in key order.
  std::vector<std::string> values() const;

  // {key: value} as JSON, and back (members that are not texts are left out).
  nlohmann::json toJson() const;
  static EngineArgumentTable fromJson(const nlohmann::json& object);

  bool operator==(const EngineArgumentTable&) const = default;

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace velmor::daemon
