/*
 * Turns the values of one restore into the option table for the storage utility. Two independent
 * choices steer it: the operation type (local or online) and the server type, where 0 is storage
 * service, 3 is rsync and every other value counts as dedup. The remote target and the destination
 * folder come from the two helper methods, except that rsync accounts get a target of their own.
 * Paths are passed on without a look at the disk.
 */
#include "daemon/managers/RestoreArgumentTable.h"

#include <algorithm>

#include "platform/Format.h"

namespace velmor::daemon {

namespace detail_restore_arguments {

namespace K = EngineArgumentKey;

constexpr std::int32_t kLocalRestore = 3;
constexpr std::int32_t kOnlineRestore = 2;
constexpr std::int32_t kStorageService = 0;
constexpr std::int32_t kRsync = 3;

// Changes only the bytes A to Z (65 + 32 gives 97, "a"), so the result does not depend on the
// locale and the non-ASCII bytes of a UTF-8 name stay as they are.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

void setFlag(EngineArgumentTable& table, std::string_view key) {
  table.set(key, EngineArgumentTable::argument(key, ""));
}

}  // namespace detail_restore_arguments

std::string RestoreArgumentTable::userAtServer(std::string_view userName, std::string_view storageServer) {
  return platform::format("%@@%@::home", detail_restore_arguments::lowerAscii(userName),
                          std::string(storageServer));
}

std::string RestoreArgumentTable::restoreLocation(const RestoreArgumentValues& v) {
  using namespace detail_restore_arguments;
  if (v.serverType == kStorageService) return v.restoreDestinationPath;
  // Only rsync falls back to the account name: destination /R, user ann and an empty mpcName give
  // /R/ann/.
  const std::string folder = v.serverType == kRsync && v.mpcName.empty() ? v.userName : v.mpcName;
  return platform::format("%@/%@/", v.restoreDestinationPath, folder);
}

EngineArgumentTable RestoreArgumentTable::setRestoreArguments(const RestoreArgumentValues& v) {
  using namespace detail_restore_arguments;
  const bool local = v.operationType == kLocalRestore;
  const bool online = v.operationType == kOnlineRestore;
  const bool rsync = v.serverType == kRsync;
  const bool dedup = v.serverType != kStorageService && !rsync;

  EngineArgumentTable table;
  table.set(K::MCluPath, v.executablePath);
  // workFolder must end in a slash, as the file name is simply appended: /w/ gives /w/intCancel.
  if (online)
    table.set(K::MChkCancelArgument,
              EngineArgumentTable::argument(K::MChkCancelArgument, v.workFolder + "intCancel"));
  if (local) {
    setFlag(table, K::MNoVersionArgument);
    table.set(K::MNoAuthArgument,
              EngineArgumentTable::argument(K::MNoAuthArgument, v.isDefaultKeyAccount ? 1.0 : 0.0));
    setFlag(table, K::MEncryptedFileOptionArgument);
    setFlag(table, K::MPortableArgument);
    setFlag(table, K::MMaskNameArgument);
    table.set(K::MPortableDestinationArgument,
              EngineArgumentTable::argument(K::MPortableDestinationArgument, v.destinationForEngine));
  }
  if (dedup) {
    table.set(K::MDeviceIdArgument, EngineArgumentTable::argument(K::MDeviceIdArgument, v.deviceID));
    if (online) setFlag(table, K::MTypeArgument);
  }
  // An rsync account gets no bandwidth, private key, temporary path or password file option in
  // this table.
  if (!rsync) {
    setFlag(table, K::MRelativeArgument);
    setFlag(table, K::MAddProgressArgument);
    setFlag(table, K::MEncodeArgument);
    table.set(K::MBandWidthArgument,
              EngineArgumentTable::argument(K::MBandWidthArgument, v.bandwidthFilePath));
    table.set(K::MPrivateKeyArgument,
              EngineArgumentTable::argument(K::MPrivateKeyArgument, v.privateKeyFilePath));
    table.set(K::MtempPathArgument, EngineArgumentTable::argument(K::MtempPathArgument, v.workFolder));
    table.set(K::MPasswordFileArgument,
              EngineArgumentTable::argument(K::MPasswordFileArgument, v.passwordFilePath));
  } else {
    setFlag(table, K::MProgressForRsyncArgument);
    setFlag(table, K::MV);
    setFlag(table, K::MT);
    setFlag(table, K::MCompress);
    setFlag(table, K::MBlockSize);
  }
  setFlag(table, K::MXmlOutputrgument);
  // An empty proxy option, or one equal to the rendered empty-proxy option, leaves the key out of
  // the table.
  if (!v.proxyArgument.empty() &&
      v.proxyArgument != EngineArgumentTable::argument(K::MEmptyProxyArgument, ""))
    table.set(K::MProxy, v.proxyArgument);
  std::string target = rsync
                           ? platform::format("%@@%@::dunmeer", lowerAscii(v.loggedUserName), v.storageServer)
                           : userAtServer(v.userName, v.storageServer);
  // No separator is added: user Ann on srv with /Docs gives ann@srv::home/Docs.
  target += v.destinationForEngine;
  table.set(K::MUserAtServer, target);
  table.set(K::MRestoreLocation, restoreLocation(v));
  table.set(K::MPortArgument, v.portArgument);
  return table;
}

}  // namespace velmor::daemon
