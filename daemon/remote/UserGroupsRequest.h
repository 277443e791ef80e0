// The account's groups from the account web service's user-groups page. The account name and password go
// encrypted with the user-groups key (the setting "UserGroupsKey", shared with the service): AES-128-CBC over
// 16 fresh random bytes followed by the text, so the value decrypts with the key alone. The key is known to
// every client, so this layer only hides the values from casual view; TLS to a pinned host is what protects
// them. The password is read from the keychain for the request and lives only for it. groupNames() is
// replaced by each answer whose "grps" is a text. Safe to call from any thread; the request blocks.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/engine/OperationProfile.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class UserGroupsRequest {
 public:
  static constexpr std::size_t kKeyLength = 16;
  static constexpr const char* kPath = "/sc/dunmeer/remote/websock/user_groups?";

  // Sends the request for the account of the profile's login details; without a 16-character key, a host or
  // a password nothing is sent (traced). A failure of the random source fails this request only.
  void getGroupNameForUser(const OperationProfile& profile, const platform::PlistDict& loginDetails,
                           std::string_view account, std::string_view accountServiceHost, std::string_view key);
  std::set<std::string> groupNames() const;

  // Base64 (CR LF after every 64 characters) of the cipher of 16 random bytes and the text; nullopt when
  // the random source or the cipher failed.
  static std::optional<std::string> encryptURLComponent(std::string_view text, std::string_view key);
  // AES-128-CBC with PKCS#7 padding (operation 0 encrypts, 1 decrypts); key and IV are the first 16 bytes
  // of their texts, zero-filled (no IV: zeros). nullopt when the cipher reports an error.
  static std::optional<std::string> AES128Operation(int operation, std::string_view data, std::string_view key,
                                                    std::optional<std::string_view> iv);
  // The group names of an answer whose "grps" is a text of comma-separated names; nullopt otherwise.
  static std::optional<std::set<std::string>> groupsOfAnswer(std::string_view answer);

 private:
  mutable std::mutex mutex_;
  std::set<std::string> groupNames_;
};

}  // namespace velmor::daemon
