// A profile's settings as the web console's settings record, in both directions: rendered from the
// continuous-protection file, the account's entry of the application settings and the daemon preferences,
// and a received record applied back to those files with the daemon's reactions (continuous protection,
// exclusions, bandwidth, computer name, verify now, start-backup timer) told to the host. The settings list
// is changed under the lock the application and the monitor take on it, so their saves are kept. Attribute
// order, defaults and key spellings are the console's. Safe to call from any thread; applies hold the
// store's lock.
#pragma once

#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "daemon/remote/ComputerName.h"
#include "daemon/remote/ConsoleStoreHost.h"
#include "platform/PlistValue.h"

namespace velmor::daemon {

class ConsoleSettingsRecord {
 public:
  using Attributes = std::vector<std::pair<std::string, std::string>>;
  using Runner = std::function<void(std::function<void()> work)>;
  // Exclusion texts longer than this are refused.
  static constexpr std::size_t kMaxExclusionText = 256 * 1024;

  // Requires: host, name and lock outlive this object. background runs the nick update (empty: the
  // global queue).
  ConsoleSettingsRecord(ConsoleStoreHost& host, ComputerName& name, std::recursive_mutex& lock,
                        Runner background = {});

  // The record's attributes in the console's order (26 for storage-service accounts, 27 otherwise).
  Attributes render(const std::string& profile, const std::string& account) const;
  // The record as text (one item element) or, inXmlFormat false, as a JSON object of the same values.
  std::string updateSettingsInPresesistance(const std::string& profile, const std::string& account,
                                            bool inXmlFormat) const;
  // Applies the attributes present (name → text); absent ones leave their settings alone.
  void updateSettingsInClient(const std::string& profile, const std::string& account,
                              const nlohmann::json& record);

  // The exclusion texts: one "path[/]flag\r\n" line per entry.
  std::string exclusionText(const platform::ProfileFiles::Profile& profile,
                            const platform::PlistDict& entries, bool partial) const;
  // The value of the first lst_partexclude attribute with a value (name matched in any case); nullopt
  // without one.
  static std::optional<std::string> getContent(const std::string& record);

 private:
  // What applying a record to the account's entry of the application settings changed.
  struct EntryChanges {
    bool write = false;  // the file and the entry exist: the settings go back
    bool exclusions = false;
    bool excludeHidden = false;
    bool timerChanged = false;
    nlohmann::json timer = nlohmann::json::object();
  };
  // The entry's part of an apply (values, start-backup timer, hidden files, exclusions) on the file's root
  // dictionary (nullopt: no file), with the profile when known.
  EntryChanges applyToEntry(const platform::ProfileFiles::Profile* profile, const nlohmann::json& record,
                            const std::string& account, std::optional<platform::PlistDict>& settings) const;
  // Returns whether the exclusion lists changed.
  bool applyExclusions(const platform::ProfileFiles::Profile& profile, const nlohmann::json& record,
                       platform::PlistDict* entry) const;

  ConsoleStoreHost& host_;
  ComputerName& name_;
  std::recursive_mutex& lock_;
  Runner background_;
};

}  // namespace velmor::daemon
