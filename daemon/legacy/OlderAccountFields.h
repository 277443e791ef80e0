// The fields of the older job that its account checks read and write: the account's names, its storage,
// quota and rsync targets, its passwords (memory only, never written or traced) and the connection
// switches. One value per older job, changed only on that job's own thread (its caller's executor).
#pragma once

#include <string>

#include "common/foundation/SSLTunnelConfiguration.h"

namespace velmor::daemon {

struct OlderAccountFields {
  std::string guserName;        // the account user name the checks send
  std::string gVelmorUserName;  // the signed-in account of this product
  std::string currentdunmeerUserName;  // the older product's form of the account name
  std::string gServerName;       // storage server host; empty: none known
  std::string gQuotaServerName;  // web-API (quota) host; empty: none known
  std::string gUserAtServer;     // the rsync target: user "@" host "::dunmeer"
  std::string gPasswordString;   // the storage-service password
  std::string scriptPassword;    // the password the user-details script gets
  std::string portText;          // "--port=" and the storage port
  bool mIsUseSSL = false;        // rsync through the local TLS tunnel
  bool mIsZTSUser = false;       // a storage-service account
  bool LOCALSERVER = false;      // served by a server on the local network
  bool isValidUser = true;

  // user "@" (127.0.0.1 through the tunnel, else the storage server) "::dunmeer".
  std::string rsyncTarget(const std::string& user) const {
    return mIsUseSSL ? SSLTunnelConfiguration::moduleThroughTunnel(user)
                     : user + "@" + gServerName + "::dunmeer";
  }
};

}  // namespace velmor::daemon
