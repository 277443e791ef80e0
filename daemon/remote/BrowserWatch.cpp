#include "daemon/remote/BrowserWatch.h"

#include <algorithm>
#include <charconv>

#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/ConsoleItemRecord.h"

namespace velmor::daemon {
namespace browser_watch_detail {

std::int64_t leadingSeconds(std::string_view text) {
  text = text.substr(0, 10);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end == text.data()) return 0;
  return value;
}

std::int64_t timeOf(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number()) return static_cast<std::int64_t>(value.get<double>());
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    std::int64_t result = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), result);
    return ec == std::errc() && end != text.data() ? result : 0;
  }
  return 0;
}

std::string textOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return {};
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return it->dump();
  return {};
}

}  // namespace browser_watch_detail

std::vector<BrowserEntry> BrowserWatch::entriesOfJson(const nlohmann::json& browsers) {
  std::vector<BrowserEntry> entries;
  if (!browsers.is_array()) return entries;
  for (const auto& item : browsers) {
    if (!item.is_object() || item.empty()) continue;
    BrowserEntry entry;
    entry.bid = browser_watch_detail::textOf(item, "bid");
    const auto time = item.find("time");
    entry.time = time == item.end() ? 0 : browser_watch_detail::timeOf(*time);
    entry.stage = browser_watch_detail::textOf(item, "stage");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<BrowserEntry> BrowserWatch::entriesOfOlderText(std::string_view text) {
  std::vector<BrowserEntry> entries;
  while (!text.empty()) {
    const std::size_t cut = text.find("###");
    const std::string_view piece = text.substr(0, cut);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 3);
    if (piece.empty()) continue;
    const auto item = ConsoleItemRecord::firstItem(velmor::urlEncode::decodePerRequirement(piece));
    if (!item) continue;
    BrowserEntry entry;
    entry.bid = ConsoleItemRecord::value(*item, "browserid").value_or("");
    entry.time = browser_watch_detail::leadingSeconds(ConsoleItemRecord::value(*item, "time").value_or(""));
    entry.stage = ConsoleItemRecord::value(*item, "stage").value_or("");
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::int64_t BrowserWatch::consoleSeconds(std::string_view serverTime) {
  return browser_watch_detail::leadingSeconds(serverTime);
}

void BrowserWatch::apply(const std::vector<BrowserEntry>& entries, std::int64_t now, const std::string& ownStage,
                         Handler& handler) {
  std::vector<std::string> stale;
  for (const BrowserEntry& entry : entries) {
    if (entry.time == 0 || now == 0) continue;
    if (now - entry.time <= kFreshSeconds) {
      const bool own = entry.stage == ownStage;
      bool opened = false;
      if (own) {
        std::lock_guard lock(mutex_);
        if (std::find(connected_.begin(), connected_.end(), entry.bid) == connected_.end()) {
          connected_.push_back(entry.bid);
          opened = true;
        }
      }
      if (opened) handler.browserOpened(entry.bid);
      handler.freshBrowser(entry.bid, own);
    } else {
      DaemonTrace::remote("Difference between browser server time and self server time more than 5 mins " + entry.bid);
      std::lock_guard lock(mutex_);
      const auto it = std::find(connected_.begin(), connected_.end(), entry.bid);
      if (it != connected_.end()) {
        connected_.erase(it);
        stale.push_back(entry.bid);
      }
    }
    if (!stale.empty()) handler.removeInactive(stale);
  }
}

void BrowserWatch::removeAll() {
  std::lock_guard lock(mutex_);
  connected_.clear();
}

std::vector<std::string> BrowserWatch::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

std::chrono::seconds RefusalBackoff::refused() {
  const int previous = refusals_;
  if (refusals_ < 64) ++refusals_;
  if (previous == 0) return std::chrono::seconds(0);
  std::chrono::seconds wait = kFirst;
  for (int i = 1; i < previous && wait < kLongest; ++i) wait *= 2;
  return std::min(wait, kLongest);
}

}  // namespace velmor::daemon
