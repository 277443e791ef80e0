// How much an account's local backup takes: measured from the index database at the account's local
// destination, kept in the profile's used-space file for the applications, and, once after each local
// backup of the older route (its marker file), reported to the account web service. A daily timer starts a
// measurement when the last daemon start or failed report is ten days old. Owned by the daemon controller;
// measurements end on the folder-size query's thread, so every member is safe from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "daemon/core/ZTSFolderSizeController.h"
#include "daemon/engine/OperationProfile.h"
#include "platform/Clock.h"

namespace platform {
class Keychain;
class RunLoop;
class Timer;
}  // namespace platform

namespace velmor::daemon {

class LocalUsageReport : public ZTSFolderSizeDelegate, public std::enable_shared_from_this<LocalUsageReport> {
 public:
  struct Environment {
    std::shared_ptr<platform::Clock> clock;                   // empty: the real clock
    std::function<std::string()> consoleUserName;             // empty: the real console user
    std::function<int(std::string_view account)> typeOfUser;  // empty: storage accounts
    std::function<std::optional<OperationProfile>(std::string_view)>
        profileLookup;  // empty: password database
    // The account's recorded local destination on the profile; empty: the profile's destination file.
    std::function<std::optional<std::string>(std::string_view account, std::string_view profile)>
        localDestination;
    std::shared_ptr<const platform::Keychain> keychain;  // empty: the users' own stores
  };

  static constexpr std::chrono::seconds kDailyInterval{86'400};
  static constexpr std::chrono::seconds kReportInterval{864'000};
  static constexpr const char* kScript = "/cgi-bin/update_local_backup_info.cgi";
  // The keychain item of the account's password in the profile user's store.
  static constexpr const char* kPasswordKeychainService = "Velmor Account";

  explicit LocalUsageReport(Environment environment = {});
  ~LocalUsageReport() override;

  // The report-time file now (start-up).
  void writeReportTime();
  // The daily timer on the loop, timed by the environment's clock.
  void startDailyTimer(platform::RunLoop& loop);
  // The daily tick: a measurement of the console user's account when the report time is ten days old.
  void uploadLocalBackupQuota();
  // Whether the report time is ten days old (an unreadable one counts as due).
  bool isReportDue() const;
  // Starts one measurement of the account (the profile's signed-in one when none is given).
  void uploadLocalBackupQuotaForUser(const std::optional<std::string>& account, std::string_view forProfile);

  void FolderSizeCalculationDidFinishSuccessfully(ZTSFolderSizeController& controller,
                                                  const ZTSFolderSizeController::Output& output) override;
  void FolderSizeCalculationDidFailWithError(std::string_view error,
                                             ZTSFolderSizeController& controller) override;

  // The report's form, every value percent-encoded.
  static std::string reportBody(std::string_view account, std::string_view password,
                                std::string_view hostDescription, double size);
  // Waits for measurements still running (tests, shutdown).
  void waitForMeasurements();

 private:
  // Seconds since the time in the report-time file; nullopt when it cannot be read.
  std::optional<double> secondsSinceReportTime() const;
  void store(std::string_view account, std::string_view profile, double size);
  bool report(const OperationProfile& profile, const std::string& account, double size);
  void release(ZTSFolderSizeController& controller);

  Environment env_;
  std::unique_ptr<platform::Timer> timer_;
  std::mutex mutex_;
  std::set<std::shared_ptr<ZTSFolderSizeController>> running_;
};

}  // namespace velmor::daemon
