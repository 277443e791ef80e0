// The browsers that watch a session's computer, as the console's "%@_browsers" channel lists them. A pass
// takes the listed entries with the console's time and tells its handler, entry by entry, which browsers
// opened on this computer and profile, which fresh browsers look elsewhere, and which of the running ones
// went quiet. An entry is fresh up to 299 seconds behind the console's time; a browser that went stale and
// is fresh again counts as new. Also the back-off of refused tokens: renewed at once the first time, then
// after 10 seconds doubling up to 900, from the first again after an accepted answer. Safe to call from
// any thread; handlers run on the caller's thread outside the list's lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmor::daemon {

struct BrowserEntry {
  std::string bid;
  std::int64_t time = 0;  // console seconds of the browser's last sign of life
  std::string stage;      // machine id followed by the profile name the browser looks at
};

class BrowserWatch {
 public:
  static constexpr std::int64_t kFreshSeconds = 299;

  class Handler {
   public:
    virtual ~Handler() = default;
    // A browser of this computer and profile not running yet: its records and channels start.
    virtual void browserOpened(const std::string& bid) = 0;
    // Any fresh browser (own true for this computer and profile), after browserOpened for a new one.
    virtual void freshBrowser(const std::string& bid, bool own) = 0;
    // The running browsers that went quiet so far in this pass (called again as the list grows).
    virtual void removeInactive(const std::vector<std::string>& staleBids) = 0;
  };

  // The entries of the current form's "browser" array; entries that are no object are left out.
  static std::vector<BrowserEntry> entriesOfJson(const nlohmann::json& browsers);
  // The entries of the older form's text: records separated by "###", each scrambled, an item with
  // "browserid", "time" and "stage".
  static std::vector<BrowserEntry> entriesOfOlderText(std::string_view text);
  // The first ten digits of the console time as seconds; 0 when they read as nothing.
  static std::int64_t consoleSeconds(std::string_view serverTime);

  // One pass over the entries against the console's time `now` and this computer's stage.
  void apply(const std::vector<BrowserEntry>& entries, std::int64_t now, const std::string& ownStage,
             Handler& handler);
  // Forgets every browser (the watch ended or remote management was switched off).
  void removeAll();
  std::vector<std::string> connected() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> connected_;
};

class RefusalBackoff {
 public:
  static constexpr std::chrono::seconds kFirst{10};
  static constexpr std::chrono::seconds kLongest{900};

  // The wait before renewing after one more refusal: none the first time, then 10 s doubling to 900 s.
  std::chrono::seconds refused();
  // An accepted answer: the next refusal renews at once again.
  void accepted() { refusals_ = 0; }
  // The refusals in a row so far.
  int count() const { return refusals_; }

 private:
  int refusals_ = 0;
};

}  // namespace velmor::daemon
