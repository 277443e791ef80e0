/*
 * Builds the text forms of paths and times that listing records hold, and reads and writes the
 * quota and account keys of a plist details file. The path and date functions are plain string
 * work on their arguments. Both writers make the parent folder first and then change the
 * dictionary inside a LockedPlist::update callback, so keys they do not set stay as they were.
 * Quota values pass through encryptedString when stored and decryptedString when read, and plain
 * numbers in the file are read as well.
 */
#include "common/db/ListingDetails.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/foundation/StringExtensions.h"
#include "platform/LockedPlist.h"

namespace velmor {

namespace listing_detail {

// The search resumes behind the inserted text, so a replacement that contains what it replaces
// still ends: "it's" becomes "it''s" and the new quotes are not matched again. from must not be
// empty, because an empty text matches everywhere and the loop would not finish.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string fixedText(double value) {
  char buffer[64];
  // "%lf" gives six decimals, so 5120 becomes "5120.000000".
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

// A stored quota value: a number as it is, a text unscrambled and read as a decimal number.
std::optional<double> storedNumber(const platform::PlistValue& value) {
  if (value.isInteger() || value.isReal()) return value.doubleValue();
  if (const std::string* text = value.asString()) {
    const std::string plain = decryptedString(*text);
    char* end = nullptr;
    const double number = std::strtod(plain.c_str(), &end);
    // Text that does not start with a number counts as 0, and anything after the number is
    // ignored: "12.5 MB" gives 12.5. A text therefore never yields nullopt, and a caller's default
    // for a missing value does not apply to it.
    return end == plain.c_str() ? 0.0 : number;
  }
  return std::nullopt;
}

}  // namespace listing_detail

std::string ListingDetails::ldbWindowsPathWithString(const std::optional<std::string_view>& path, bool forBackup,
                                                     std::string_view mpcName, bool isZtsUser) {
  std::string form;
  if (!path) {
    if (mpcName.empty()) return "";
    form = mpcName;
  } else {
    form = *path;
    if (forBackup && !mpcName.empty() && !form.starts_with(mpcName)) form.insert(0, mpcName);
  }
  // This has to run before "/" is turned into a backslash; afterwards the separators made by that
  // step would become "!%" too.
  if (isZtsUser) listing_detail::replaceAll(form, "\\", "!%");
  listing_detail::replaceAll(form, "/", "\\");
  listing_detail::replaceAll(form, "'", "''");
  // For backup with the folder "PC1", "/docs/it's" becomes "PC1/docs/it's" and ends as
  // "\PC1\docs\it''s".
  return "\\" + form;
}

std::string ListingDetails::localDestinationPath(const std::optional<std::string_view>& path, bool forBackup,
                                                 std::string_view mpcName) {
  if (!path) return ldbWindowsPathWithString(std::nullopt, false, mpcName, false);
  std::string given(*path);
  if (!forBackup || mpcName.empty() || given.starts_with(mpcName)) return given;
  // With the name "/PC1" and the path "PC1/a" just the slash is missing, so the result is "/PC1/a"
  // and not "/PC1PC1/a". The size check keeps out a one-character name, whose empty rest would
  // match every path.
  if (mpcName.size() > 1 && given.starts_with(mpcName.substr(1))) return "/" + given;
  return std::string(mpcName) + given;
}

std::string ListingDetails::localDateText(std::time_t seconds) {
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%m/%d/%Y %H:%M:%S", &parts);
  return buffer;
}

std::string ListingDetails::dateText(std::chrono::system_clock::time_point when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  char buffer[40];
  // The "+0000" is literal text and holds because gmtime_r filled parts in UTC.
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
  return buffer;
}

platform::PlistDict ListingDetails::getQuotaDetails(const std::string& detailsFile) {
  std::optional<platform::PlistDict> stored = platform::LockedPlist::read(detailsFile);
  if (!stored) return {{kTotalQuotaKey, 0.0}, {kUsedQuotaKey, 0.0}};
  platform::PlistDict quota = std::move(*stored);
  const auto total = quota.find(kTotalQuotaKey);
  const std::optional<double> totalValue =
      total == quota.end() ? std::nullopt : listing_detail::storedNumber(total->second);
  // The default covers a missing key and a value that is neither number nor text. The number
  // replaces the stored text in the returned dictionary; the file is not changed.
  quota[kTotalQuotaKey] = totalValue.value_or(kDefaultTotalQuota);
  const auto used = quota.find(kUsedQuotaKey);
  const double usedValue =
      used == quota.end() ? 0.0 : listing_detail::storedNumber(used->second).value_or(0.0);
  // The comparison is false for NaN as well, so that also becomes 0.
  quota[kUsedQuotaKey] = usedValue > 0 ? usedValue : 0.0;
  return quota;
}

// The total is checked before any folder or file is touched. The check is written as !(x > 0) so
// that NaN is refused along with zero and negative totals.
bool ListingDetails::updateQuotaDetails(const std::string& detailsFile, const platform::PlistDict& quota) {
  const auto total = quota.find(kTotalQuotaKey);
  if (total == quota.end()) return false;
  std::string totalText;
  double totalNumber = 0;
  if (const std::string* text = total->second.asString()) {
    totalText = *text;
    // Parsed for the check below; the text itself is stored with its own spelling, so "5120" does
    // not turn into "5120.000000".
    totalNumber = std::strtod(text->c_str(), nullptr);
  } else {
    totalNumber = total->second.doubleValue();
    totalText = listing_detail::fixedText(totalNumber);
  }
  // A zero total would read back as an account with no room at all.
  if (!(totalNumber > 0)) return false;
  const auto used = quota.find(kUsedQuotaKey);
  const double usedNumber = used == quota.end() ? 0.0 : used->second.doubleValue();
  const std::string usedText = listing_detail::fixedText(usedNumber > 0 ? usedNumber : 0.0);
  std::error_code error;
  // The error code keeps a failure from throwing. It is not looked at, and the answer comes from
  // the update alone.
  std::filesystem::create_directories(std::filesystem::path(detailsFile).parent_path(), error);
  // The application and the record database change this file too.
  const platform::LockedPlist::Options options;
  return platform::LockedPlist::update(
      detailsFile,
      [&](platform::PlistDict& dict) {
        // An empty dictionary starts as a copy of quota, so further keys the caller passed are
        // stored too. The next two lines must follow, since they replace the plain pair with the
        // scrambled texts.
        if (dict.empty()) dict = quota;
        dict[kTotalQuotaKey] = encryptedString(totalText);
        dict[kUsedQuotaKey] = encryptedString(usedText);
      },
      options);
}

bool ListingDetails::setLDBDetailsPList(const std::string& detailsFile, const LDBDetailsValues& values,
                                        bool forLocalDestination, bool leaveWhileListing) {
  if (detailsFile.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(detailsFile).parent_path(), error);
  // The application and the record database change this file too.
  const platform::LockedPlist::Options options;
  return platform::LockedPlist::update(
      detailsFile,
      [&](platform::PlistDict& details) {
        // The check looks at the same dictionary the write would change. Its return leaves just
        // the callback, with nothing altered; the method still answers what the update answers.
        if (leaveWhileListing) {
          const auto name = details.find("User Name");
          const auto busy = details.find("isLDBOperationInProgress");
          if (name != details.end() && name->second.asString() && *name->second.asString() == values.loggedUserName &&
              busy != details.end() && busy->second.boolValue())
            return;
        }
        details["User Name"] = values.isZtsUser ? values.userName : values.loggedUserName;
        // Readers take the password from the keychain.
        details.erase("Password");
        details["Server Address"] = values.serverAddress;
        // An empty address removes the key, so one stored earlier does not linger.
        if (values.webServerAddress.empty()) {
          details.erase("WebDAVServer");
        } else {
          details["WebDAVServer"] = values.webServerAddress;
        }
        details["Server IP"] = values.serverAddress;
        details["Account Type"] = values.isZtsUser;
        if (values.isZtsUser) {
          // A default key gives "NA" for either destination; the destination matters just for an
          // account with its own key.
          details["Encryption Key"] = values.isDefaultKeyAccount ? "NA" : (forLocalDestination ? "key" : "pvtkey");
        } else if (!forLocalDestination) {
          // The two flags belong together: asking for a listing also resets a "done" mark left by
          // an earlier one.
          details["Should perform listing for recalculate"] = true;
          details["Is listing done for recalculate"] = false;
        }
      },
      options);
}

}  // namespace velmor
