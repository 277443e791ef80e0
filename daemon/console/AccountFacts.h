// Small facts about an account and this computer that the record-database share (and the listing and
// cleanup code) reads: the server folder name made from a computer name, the default-key flag, the
// internal-support marker, and the account password as the poll looks it up. Stateless; safe to call
// from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/foundation/AccountNames.h"

namespace velmor::daemon {

class AccountFacts {
 public:
  // Secret-store item of an account's password, as the sign-in stores it.
  static constexpr const char* kPasswordService = velmor::kAccountPasswordService;

  // The account's "DefaultKeyPath" property list maps it to exactly "DEFAULT". The file is read without
  // following a link and only when it is a regular file owned by the owner of its folder, so nobody but
  // that folder's owner decides whether a private key goes with a run. Every call reads the file.
  static bool isDefaultKeySetForUser(std::string_view account);
  // The console user's last-login details hold, under the account's name, a text that begins with "www."
  // (case-sensitive): the account is served by the older web hosts. NO for an empty name, a missing file or
  // a value that is no text.
  static bool isW2Account(std::string_view account, std::string_view consoleUser);
  // The internal-support marker (key "MagicFile") exists.
  static bool isMagicFileExists();
  // The account's password: the console user's secret store, else the older scrambled "Password" of the
  // account's details file (read, never written). nullopt when neither has one.
  static std::optional<std::string> passwordForAccount(std::string_view account, std::string_view consoleUser);
};

}  // namespace velmor::daemon
