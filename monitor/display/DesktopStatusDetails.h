// The account facts the desktop status window shows: the plan (business, personal, unlimited) from the
// account's plan, account-type and information files, the quota from its quota file, and the window's
// details dictionary made of them. The files are read, never written: the quota file is the daemon's, so
// figures the monitor calculated itself are kept in memory for their account and count until the file
// changes after them. Main thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace velmor::monitor {

class DesktopStatusDetails {
 public:
  struct Files {
    std::string quota;        // UserDetailsPath, "%@" the account
    std::string plan;         // AccountPlanFilePath, "%@" the account
    std::string accountType;  // AccountTypeFilePath, "%@" the account
    std::string accountInfo;  // UserInfoPath, "%@" the account
    // The user's own last sign-in (LastUserLoginDetailsFilePath): its account's quota as the service gave
    // it at sign-in, for as long as the daemon has written no quota file.
    std::string loginDetails;
  };
  struct Plan {
    bool business = false;
    bool personal = false;
    bool unlimited = false;
    bool operator==(const Plan&) const = default;
  };
  struct Quota {
    double totalMB = 0;
    double usedMB = 0;
    bool operator==(const Quota&) const = default;
  };

  explicit DesktopStatusDetails(Files files) : files_(std::move(files)) {}

  // `getPlanForUser:`.
  Plan getPlanForUser(const std::string& account) const;
  // `getQuotaDetailsForUser:`: numbers or scrambled texts; a negative used size is 0. Calculated figures of
  // the account stand in for the file until the file is written after them; without a file (or one without
  // a total) the sign-in's figures of that account; else 0 and 0.
  Quota getQuotaDetailsForUser(const std::string& account) const;
  // `updateQuotaDetails:forUserName:`: calculated figures of the account (megabytes), kept when the total
  // is above 0; a negative used size is 0. Nothing is written.
  void updateQuotaDetails(const std::string& account, Quota quota);
  // `constructDetailsforDesktopNotificationWindowForUser:`: "Username", "UsedQuota", "TotalQuota",
  // "PercentageQuota" (0 for a total of 0) and, by the plan, "AccountType".
  nlohmann::json constructDetails(const std::string& account) const;
  // The plan of those file texts (nullopt: no file).
  static Plan planOf(const std::optional<std::string>& plan, const std::optional<std::string>& accountType,
                     const std::optional<std::string>& planType);
  // ceil(used x 100 / total); 0 when the total is 0 or less.
  static long percentage(double usedMB, double totalMB);

 private:
  struct Calculated {
    Quota quota;
    std::filesystem::file_time_type at;
  };
  std::string fileOf(const std::string& format, const std::string& account) const;
  Quota signInQuotaOf(const std::string& account) const;
  Files files_;
  std::map<std::string, Calculated> calculated_;
};

}  // namespace velmor::monitor
