// Loads the account of one older operation into its ClientUser from the profile's own login details (read
// as the root daemon may: no link followed, the profile's user the owner). The account's secrets come from
// the profile user's keychain first and only then from the details' older scrambled values, which are read
// and never written; they stay in memory. Every name read from the details that later forms a root path
// must be a valid account name, else the account is refused. Stateless; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "daemon/engine/ClientUser.h"
#include "daemon/engine/OperationProfile.h"
#include "daemon/legacy/LegacyHost.h"
#include "daemon/legacy/LegacyKind.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyAccountLoader {
 public:
  static constexpr const char* kRsyncPort = "--port=65368";

  struct Loaded {
    ClientUser user;  // copying it drops the sub-account flag: keep it where it is
    // The details name a storage-service account (its details file exists), or the kind always loads one.
    bool isZTSUser = false;
  };

  // Fills *loaded; false (with the reason in *why) when the login details are missing, refused or damaged,
  // or name something that cannot be a path component.
  static bool load(Loaded& loaded, const OperationProfile& profile, std::string_view account, LegacyKind kind,
                   LegacyHost& host, std::string* why = nullptr);

  // The record the details give: storage service or rsync as told, then server, key and the sub-account
  // flag. Secrets are the details' scrambled values, unscrambled; the keychain is not read here.
  // Fills a record in place: a ClientUser copy starts as no sub-account, so the record is never copied here.
  static void fillFromLoginDetails(ClientUser& user, const platform::PlistDict& details, bool isZTSUser,
                                   std::string_view port, const std::optional<std::string>& daemonKey);
  // YES for "ParentAccount"; else for an "Unpaid" plan with a "planspecial" that is not empty.
  static bool isSubAccount(const platform::PlistDict& details);
};

}  // namespace velmor::daemon
