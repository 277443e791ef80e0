// Changes the web console propagates to every computer of an account, in their polled form: each item
// (setting, schedule value, backup set, notification switch, periodic-cleanup value) is accepted once per
// account and profile, when its id is higher than the last one accepted for its key (kept in the profile's
// details file), passes the account's locks, and is then applied through the store's appliers; the
// application is told. The first pull of an account on a profile only records the ids. Every profile of a
// list is evaluated on its own, and a message names the profile it concerns. Safe to call from any thread:
// each details file's read-modify-write runs under the store's lock, and the settings list's also under the
// lock the application and the monitor take on it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "daemon/remote/ConsoleLocks.h"
#include "daemon/remote/ConsoleStoreHost.h"

namespace velmor::daemon {

class ConsolePropagation {
 public:
  // What an accepted change is applied with (the store's operations).
  struct Appliers {
    std::function<void(const std::string& profile, const std::string& account, const nlohmann::json& values)>
        settings;
    std::function<void(const std::string& profile, const std::string& account, const nlohmann::json& item)>
        scheduler;
    // text: the set's propagated text; type "OnlineBackupSet" or "LocalBackupSet".
    std::function<void(const std::string& text, const std::string& type, const std::string& profile,
                       const std::string& account)>
        backupSet;
    std::function<void(const std::string& profile, const std::string& account, const nlohmann::json& values)>
        periodicCleanup;
    // Queues the profiles' full record sets for the console again.
    std::function<void(const std::vector<std::string>& profiles)> requeue;
  };

  // Requires: host, locks and lock outlive this object.
  ConsolePropagation(ConsoleStoreHost& host, ConsoleLocks& locks, std::recursive_mutex& lock, Appliers appliers);

  // Accepts an item whose id is higher than the last one of its key and records it.
  bool shouldAcceptPropagationChanges(const std::string& key, std::int64_t id, const std::string& account,
                                      const std::optional<std::string>& backupSet, const std::string& profile,
                                      bool isAdmin);
  // Records the id of every item of a record set; applies nothing.
  void pullDataIDSForFirstLogin(const std::string& account, const std::string& profile, bool isAdmin,
                                const std::string& text);
  // A whole record set from a pull: the first for the account on the profile sets the baseline; later ones
  // apply their settings, schedules and backup sets, in that order.
  void parseTotalPropagationData(const std::string& text, const std::string& account, const std::string& profile,
                                 bool isAdmin);
  // One record (items of one type, CR LF separated) for each listed profile.
  void parsePropagationData(const std::string& text, const std::string& account,
                            const std::vector<std::string>& profiles, bool firstTime, bool isAdmin);
  // Rewrites the profile's partial-exclusion table from the console's text, keeping the default names.
  void updatePartialExcludefromPropagation(const std::string& text, const std::string& profile,
                                           const std::string& account);
  // The names whose current flags a propagated partial-exclusion table always keeps.
  static std::vector<std::string> getDefaultPartialExclude();

  // The text between the quotes of the first `value="..."` (any case, one optional blank before "=") of a
  // raw line; nullopt without one or with an empty value.
  static std::optional<std::string> valueOfRawLine(const std::string& line);
  // "\n" pairs become line breaks and other backslashes go.
  static std::string cleanedPartialExclusion(const std::string& text);
  // Whether two partial-exclusion tables hold the same names with the same flags, whatever form a flag has.
  static bool sameFlags(const platform::PlistDict& one, const platform::PlistDict& other);

 private:
  std::optional<std::string> detailsPath(const std::string& profile, bool isAdmin) const;
  void tell(const nlohmann::json& data, const std::string& profile, const std::string& account) const;
  // Whether the profile went as far as telling the application.
  bool applyForProfile(const std::vector<std::string>& lines, const std::string& account,
                       const std::string& profile, bool isAdmin);

  ConsoleStoreHost& host_;
  ConsoleLocks& locks_;
  std::recursive_mutex& lock_;
  Appliers appliers_;
};

}  // namespace velmor::daemon
