// The archive cleanup's settings of one account in the application's settings file (a dictionary keyed by
// account user name): whether the daemon cleans up periodically, every how many days, and the largest shares
// of files the periodic cleanup and "Cleanup Now" may delete. Other keys of the file belong to other screens
// and are kept. The file is the user's own: written whole under a temporary name, then renamed (0600), and
// made with the account's entry when it is missing. Stateless; main thread (the file has no other writer
// that runs at the same time).
#pragma once

#include <cstdint>
#include <string>

namespace velmor::app {

struct CleanupSettings {
  static constexpr std::int64_t kDefaultDays = 30;
  static constexpr std::int64_t kDefaultPeriodicPercentage = 5;
  static constexpr std::int64_t kDefaultTotalPercentage = 25;

  bool automaticSync = false;                                   // "AutomaticSync"
  std::int64_t numberOfDays = kDefaultDays;                     // "mNumberOfDays"
  std::int64_t percentageOfFiles = kDefaultPeriodicPercentage;  // "mPercentageOfFiles"
  std::int64_t totalPercentageOfFiles = kDefaultTotalPercentage;  // "mTotalPercentageOfFiles"

  bool operator==(const CleanupSettings&) const = default;
};

// Which controls of the cleanup window can be used.
struct CleanupControls {
  bool checkBoxEnabled = true;
  bool detailsEnabled = false;  // the two steppers and their texts
  bool lockShown = false;
};

class ArchiveCleanupSettings {
 public:
  // The account's settings; a missing entry, file or number (or a 0) gives the default.
  static CleanupSettings load(const std::string& settingsFile, const std::string& account);
  // Stores the account's settings; false (nothing written) when the file cannot be read or is damaged.
  static bool save(const std::string& settingsFile, const std::string& account, const CleanupSettings& settings);

  // Whether the web console locked the periodic-cleanup settings ("arch_cleanup" true in the lock file).
  static bool consoleLocked(const std::string& lockDetailsFile);
  static CleanupControls controls(const CleanupSettings& settings, bool consoleLocked);
};

}  // namespace velmor::app
