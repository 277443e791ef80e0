// The small files the older job driver shares with rsync, the storage utility and the monitor: the rsync
// cancel flag, the pause flag beside an account's throttle file, the throttle files themselves and the
// daemon preference file's show-progress and bandwidth keys. Every file is root's, 0644, and replaced
// whole (temporary file and rename), so a reader sees either the old or the new content; a link in a
// file's place is refused. Stateless; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class LegacyFlagFiles {
 public:
  // The cancel flag's text that stops every running rsync transfer.
  static constexpr std::string_view kStopTransfers = "3";
  // The preference file is small; a larger one is not read (and so never rewritten).
  static constexpr std::size_t kMaxPreferenceBytes = 1024 * 1024;

  // The rsync cancel flag (key "RSyncCancelFilePath"): cleared before a transfer, "3" to stop them all.
  // False when the key names no path or the write failed.
  static bool startRSyncOperation();
  static bool stopRSyncOperation();

  // The account's throttle file (key "BandwidthThrottleFilePathForZts" with the account); nullopt for a
  // name that is no account name or a key that names no path.
  static std::optional<std::string> throttleFile(std::string_view account);
  // The second throttle file and the pause flag, both beside the account's throttle file.
  static std::optional<std::string> secondThrottleFile(std::string_view account);
  static std::optional<std::string> pauseFile(std::string_view account);
  // "1" (paused) or "0" into the account's pause flag; nothing, and false, for an empty account.
  static bool setPauseState(std::string_view account, bool paused);
  // Writes text to both throttle files of the account.
  static bool writeThrottleFiles(std::string_view account, std::string_view text);
  // The first throttle file's text, read with a bound; nullopt when it cannot be read.
  static std::optional<std::string> readThrottleFile(std::string_view account);

  // A throttle percentage as a client sends it: a whole or decimal number, or a text of digits with an
  // optional fraction; its whole part when it lies in 0-100, else nullopt.
  static std::optional<std::int64_t> throttlePercentage(const nlohmann::json& value);

  // The daemon preference file's dictionary (key "DeamonPreferencePath"), read without following a link
  // and with a bound; nullopt when missing, unreadable, too large or no dictionary.
  static std::optional<platform::PlistDict> readDaemonPreferences();
  // Sets key to value in the preference file. An existing file that cannot be read is left as it is and
  // false answered; a missing one is created only when createWhenMissing.
  static bool storeDaemonPreference(const std::string& key, const platform::PlistValue& value,
                                    bool createWhenMissing);
};

}  // namespace velmor::daemon
