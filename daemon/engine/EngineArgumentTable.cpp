#include "daemon/engine/EngineArgumentTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "common/foundation/SSLTunnelConfiguration.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace detail_argument_table {

namespace K = EngineArgumentKey;

// One constant table of key and template pairs: code names an argument by its key only.
constexpr std::array<std::pair<std::string_view, std::string_view>, 41> kTemplates{{
    {K::MFileFromArgument, "--files-from=%@"},
    {K::MOutputFileArgument, "--o=%@"},
    {K::MErrorFileArgument, "--e=%@"},
    {K::MRelativeArgument, "--relative"},
    {K::MAddProgressArgument, "--add-progress"},
    {K::MTrashArgument, "--trash"},
    {K::MXmlOutputrgument, "--xml-output"},
    {K::MEncodeArgument, "--encode"},
    {K::MTimeoutArgument, "--timeout=%d"},
    {K::MBandWidthArgument, "--bw-file=%@"},
    {K::MPrivateKeyArgument, "--pvt-key=%@"},
    {K::MPasswordFileArgument, "--password-file=%@"},
    {K::MNoAuthArgument, "--def-local=%d"},
    {K::MtempPathArgument, "--temp=%@"},
    {K::MNoVersionArgument, "--no-versions"},
    {K::MEncryptedFileOptionArgument, "--enc-opt"},
    {K::MPortableArgument, "--portable"},
    {K::MPortableDestinationArgument, "--portable-dest=%@/"},
    {K::MRootArgument, "/"},
    {K::MChkCancelArgument, "--chk-cancel=%@"},
    {K::MNickNameArgument, "--nick-name=%@"},
    {K::MDeviceIdArgument, "--device-id=%@"},
    {K::MTypeArgument, "--type"},
    {K::MEmptyProxyArgument, "--proxy="},
    {K::MSeekIdArgument, "--seekid"},
    {K::MMaskNameArgument, "--mask-name"},
    {K::MPortArgument, "--port="},
    {K::MCluPath, "cluPath"},
    {K::MDestinationPath, "destination"},
    {K::MProxy, "proxy"},
    {K::MUserAtServer, "userAtServer"},
    {K::MRestoreLocation, "restoreLocation"},
    {K::MNoRelativeArgument, "--no-relative"},
    {K::MProgressForRsyncArgument, "--progress"},
    {K::MBlockSize, "--block-size=30720"},
    {K::MInplace, "--inplace"},
    {K::MT, "-t"},
    {K::MCompress, "--compress"},
    {K::Mbwlimit, "--bwlimit=%.0f"},
    {K::MV, "-v"},
    {K::MAppIDArgument, "--app-id=MAC"},
}};

// Entries whose value is not the template filled in but a value of its own: the whole port option, the
// executable, the proxy option, the remote target and the restore destination.
bool holdsOwnValue(std::string_view key) {
  return key == K::MPortArgument || key == K::MCluPath || key == K::MProxy || key == K::MUserAtServer ||
         key == K::MRestoreLocation || key == K::MDestinationPath;
}

std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

}  // namespace detail_argument_table

using namespace detail_argument_table;

std::optional<std::string_view> EngineArgumentTable::templateForKey(std::string_view key) {
  for (const auto& [name, text] : kTemplates) {
    if (name == key) return text;
  }
  return std::nullopt;
}

std::vector<std::string_view> EngineArgumentTable::allKeys() {
  std::vector<std::string_view> keys;
  for (const auto& entry : kTemplates) keys.push_back(entry.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string EngineArgumentTable::argument(std::string_view key, std::string_view value) {
  if (holdsOwnValue(key)) return std::string(value);
  const auto text = templateForKey(key);
  if (!text) return std::string(value);
  return platform::format(*text, value);
}

std::string EngineArgumentTable::argument(std::string_view key, double value) {
  const auto text = templateForKey(key);
  if (!text) return {};
  if (text->find("%d") != std::string_view::npos)
    return platform::format(*text, static_cast<std::int64_t>(value));
  return platform::format(*text, value);
}

std::string_view EngineArgumentTable::executableKeyForServerType(std::int32_t serverType) {
  if (serverType == 0) return "ExecuterPathZTS";
  if (serverType == 3) return "ExecuterPath";
  return "ExecuterPathDedupZTS";
}

std::int64_t EngineArgumentTable::rsyncRateForBandwidthValue(double value) {
  if (!(value > 0) || !std::isfinite(value)) return 0;
  // 327.65 has no exact binary form; as the fraction 32765 / 100 a whole percentage gives an exact product,
  // so a rate that is a whole number is never rounded up past it.
  return static_cast<std::int64_t>(std::ceil(value * 32765.0 / 100.0));
}

EngineArgumentTable EngineArgumentTable::forBackup(const BackupArgumentValues& v) {
  const bool local = v.operationType == 1;
  const bool online = v.operationType == 0;
  const bool rsync = v.serverType == 3;

  // Values used in both dictionaries.
  const std::string pvtKey = argument(K::MPrivateKeyArgument, v.privateKeyFilePath);
  const std::string passwordFile = argument(K::MPasswordFileArgument, v.passwordFilePath);
  const std::string bwFile = argument(K::MBandWidthArgument, v.bandwidthFilePath);
  const std::string defLocal = argument(K::MNoAuthArgument, local && v.isDefaultKeyAccount ? 1.0 : 0.0);
  const std::string temp = argument(K::MtempPathArgument, v.workFolder);

  // The remote target.
  std::string target =
      platform::format("%@@%@::home", lowerAscii(rsync ? v.loggedUserName : v.userName), v.storageServer);
  if (online && v.serverType == 0)
    target += platform::format("/%@", v.destinationForEngine);
  else if (local)
    target += v.destinationForEngine;

  // Operation entries.
  EngineArgumentTable operation;
  if (!local) {
    operation.set(K::MTimeoutArgument, argument(K::MTimeoutArgument, 900.0));
    operation.set(K::MChkCancelArgument, argument(K::MChkCancelArgument, v.cancelFilePath));
  } else {
    operation.set(K::MNoVersionArgument, argument(K::MNoVersionArgument, ""));
    operation.set(K::MNoAuthArgument, defLocal);
    operation.set(K::MEncryptedFileOptionArgument, argument(K::MEncryptedFileOptionArgument, ""));
    operation.set(K::MPortableArgument, argument(K::MPortableArgument, ""));
    operation.set(K::MPortableDestinationArgument,
                  argument(K::MPortableDestinationArgument, v.destinationForEngine));
  }
  operation.set(K::MRootArgument, argument(K::MRootArgument, ""));
  if (v.serverType == 0) {
    if (online) operation.set(K::MAppIDArgument, argument(K::MAppIDArgument, ""));
  } else if (!rsync && online) {
    operation.set(K::MDeviceIdArgument, argument(K::MDeviceIdArgument, v.deviceID));
    operation.set(K::MNickNameArgument, argument(K::MNickNameArgument, v.mpcName));
    if (v.startType != 2) operation.set(K::MSeekIdArgument, argument(K::MSeekIdArgument, ""));
  }

  // Transfer entries.
  EngineArgumentTable table;
  if (!rsync) {
    table.set(K::MAddProgressArgument, argument(K::MAddProgressArgument, ""));
    table.set(K::MEncodeArgument, argument(K::MEncodeArgument, ""));
    table.set(K::MBandWidthArgument, bwFile);
    table.set(K::MPrivateKeyArgument, pvtKey);
    table.set(K::MtempPathArgument, temp);
  } else {
    // Through the local tunnel, with the name as typed.
    target = SSLTunnelConfiguration::moduleThroughTunnel(v.loggedUserName) + "/" + v.destinationForEngine;
    table.set(K::MProgressForRsyncArgument, argument(K::MProgressForRsyncArgument, ""));
    table.set(K::MV, argument(K::MV, ""));
    table.set(K::MT, argument(K::MT, ""));
    table.set(K::MCompress, argument(K::MCompress, ""));
    table.set(K::MInplace, argument(K::MInplace, ""));
    table.set(K::Mbwlimit,
              argument(K::Mbwlimit, static_cast<double>(rsyncRateForBandwidthValue(v.bandwidthValue))));
  }
  table.set(K::MXmlOutputrgument, argument(K::MXmlOutputrgument, ""));
  if (v.proxyArgument != argument(K::MEmptyProxyArgument, "") && v.accountType != 3)
    table.set(K::MProxy, v.proxyArgument);
  table.set(K::MCluPath, v.executablePath);
  if (!rsync) table.set(K::MPasswordFileArgument, passwordFile);

  for (const auto& [key, value] : operation.entries()) table.set(key, value);
  table.set(K::MUserAtServer, target);
  table.set(K::MRelativeArgument, argument(K::MRelativeArgument, ""));
  table.set(K::MPortArgument, v.portArgument);
  return table;
}

std::optional<std::string> EngineArgumentTable::value(std::string_view key) const {
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void EngineArgumentTable::remove(std::string_view key) {
  const auto it = entries_.find(key);
  if (it != entries_.end()) entries_.erase(it);
}

std::vector<std::string> EngineArgumentTable::values() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.second);
  return out;
}

nlohmann::json EngineArgumentTable::toJson() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : entries_) object[key] = value;
  return object;
}

EngineArgumentTable EngineArgumentTable::fromJson(const nlohmann::json& object) {
  EngineArgumentTable table;
  if (!object.is_object()) return table;
  for (const auto& [key, value] : object.items()) {
    if (value.is_string()) table.set(key, value.get<std::string>());
  }
  return table;
}

}  // namespace velmor::daemon
