// What the listing and local-index updaters share: the stored form of a path in an account's listing
// records, the date text of those records, and the account's quota pair in its details file. Stateless;
// safe to call from any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"

namespace velmor {

// The account values the LDB details files name.
struct LDBDetailsValues {
  std::string userName;
  std::string loggedUserName;  // the typed user name of older accounts
  std::string serverAddress;
  std::string webServerAddress;
  bool isZtsUser = false;
  bool isDefaultKeyAccount = true;
};

class ListingDetails {
 public:
  static constexpr const char* kTotalQuotaKey = "TOTALQUOTASIZE";
  static constexpr const char* kUsedQuotaKey = "USEDQUOTASIZE";
  // The total an account has when its details file names none, in MB.
  static constexpr double kDefaultTotalQuota = 5120.0;

  // The listing form of a path: the machine folder in front (forBackup, when missing), "!%" for
  // backslashes of storage-service accounts, backslashes for "/", "'" doubled (a stored format: these
  // texts only ever reach SQL as bound values), one leading backslash. No path: the machine folder's form,
  // "" when that is empty.
  static std::string ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup,
                                              std::string_view mpcName, bool isZtsUser);

  // A local destination's form of a path for backup: the machine folder in front unless the path begins
  // with it ("/" put in front when the path begins with the name without its first character); no other
  // change. Not for backup: the path as it is. No path: the machine folder in the listing form.
  static std::string localDestinationPath(const std::optional<std::string_view>& path, bool forBackup,
                                          std::string_view mpcName);
  // "MM/dd/yyyy HH:mm:ss" in local time: a local destination's record date.
  static std::string localDateText(std::time_t seconds);

  // "yyyy-MM-dd HH:mm:ss +0000" in UTC.
  static std::string dateText(std::chrono::system_clock::time_point when);

  // {"TOTALQUOTASIZE", "USEDQUOTASIZE"} as numbers: 0 of 0 without a readable file; a missing total is
  // 5120.0, a stored text is unscrambled and read as a number; a used value of 0 or less is 0.
  static platform::PlistDict getQuotaDetails(const std::string& detailsFile);
  // Stores the pair scrambled, as "%lf" texts (a text total as it is), keeping the file's other keys. A
  // total of 0 or less is never written: false, nothing changed.
  static bool updateQuotaDetails(const std::string& detailsFile, const platform::PlistDict& quota);

  // Sets the account's keys in an LDB details file, keeping the others; the password is never stored (an
  // older file's copy goes). The online file marks its own-key accounts "pvtkey" and asks other accounts
  // for a recalculating listing; a local destination's file says "key" and asks nothing.
  // leaveWhileListing: a file whose "User Name" is the logged-in user's while its
  // "isLDBOperationInProgress" is true is left as it is (the daemon is listing that account).
  static bool setLDBDetailsPList(const std::string& detailsFile, const LDBDetailsValues& values,
                                 bool forLocalDestination, bool leaveWhileListing = false);
};

}  // namespace velmor
