// The account facts the desktop status window shows: the plan (business, personal, unlimited) from the
// account's plan, account-type and information files, the quota from its quota file, and the window's
// details dictionary made of them. The files are read, never written. Stateless; safe from any thread.
#pragma once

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
  // `getQuotaDetailsForUser:`: numbers or scrambled texts; a negative used size is 0; a missing file 0 and 0.
  Quota getQuotaDetailsForUser(const std::string& account) const;
  // `constructDetailsforDesktopNotificationWindowForUser:`: "Username", "UsedQuota", "TotalQuota",
  // "PercentageQuota" (0 for a total of 0) and, by the plan, "AccountType".
  nlohmann::json constructDetails(const std::string& account) const;
  // The plan of those file texts (nullopt: no file).
  static Plan planOf(const std::optional<std::string>& plan, const std::optional<std::string>& accountType,
                     const std::optional<std::string>& planType);
  // ceil(used x 100 / total); 0 when the total is 0 or less.
  static long percentage(double usedMB, double totalMB);

 private:
  std::string fileOf(const std::string& format, const std::string& account) const;
  Files files_;
};

}  // namespace velmor::monitor
