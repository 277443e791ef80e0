/*
 * Reads an account's four limits from a preference dictionary, fills gaps with defaults and builds
 * the change that asks for new ones. The held bits link the two halves: reading records which keys
 * had a usable value, and changeFrom sends the keys that were not held even if the shown value is
 * unchanged.
 */
#include "common/foundation/BandwidthPreference.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/PropertyList.h"

namespace velmor {
namespace bandwidth_preference_detail {

using platform::PlistDict;
using platform::PlistValue;
using Change = AccountSettingChange;

constexpr const char* kLimitKeys[] = {Change::kThrottleOn, Change::kThrottle, Change::kThrottleInUse, Change::kThrottleIdle};

// The pointer leads into dict and is valid only as long as dict is.
const PlistValue* find(const PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it == dict.end() ? nullptr : &it->second;
}

// The key's percentage; fallback (and the key not held) when it is missing or out of range.
int percentOf(const PlistDict& dict, const char* key, int fallback, unsigned bit, unsigned& held) {
  const PlistValue* value = find(dict, key);
  if (!value) return fallback;
  const auto number = value->intValue(fallback);
  // The range is tested before the cast, so a large number cannot be cut down to a plausible int.
  // A stored 0 or 150 leaves the bit clear, and a later save replaces it.
  if (number < Change::kLeastPercent || number > Change::kMostPercent) return fallback;
  held |= bit;
  return static_cast<int>(number);
}

}  // namespace bandwidth_preference_detail

using namespace bandwidth_preference_detail;

BandwidthPreference BandwidthPreference::of(const PlistDict& root, const std::string& account) {
  const PlistDict* values = nullptr;
  // An account's own dictionary wins even if it is incomplete: its gaps get defaults, not the
  // values at the top.
  if (const PlistValue* entry = account.empty() ? nullptr : find(root, account.c_str()); entry && entry->asDict())
    values = entry->asDict();
  // The older layout: the four values at the top and no entry for the account.
  else if (std::all_of(std::begin(kLimitKeys), std::end(kLimitKeys), [&](const char* key) { return root.count(key) > 0; }))
    values = &root;
  BandwidthPreference limits;
  if (!values) return limits;
  if (const PlistValue* on = find(*values, Change::kThrottleOn)) {
    limits.throttleOn = on->boolValue(false);
    limits.held |= kHeldOn;
  }
  limits.limit = percentOf(*values, Change::kThrottle, limits.limit, kHeldLimit, limits.held);
  limits.inUse = percentOf(*values, Change::kThrottleInUse, limits.inUse, kHeldInUse, limits.held);
  limits.idle = percentOf(*values, Change::kThrottleIdle, limits.idle, kHeldIdle, limits.held);
  // An entry holding just the switch, set to true, gives inUse 100 instead of 25. The bit stays
  // clear, so a save still writes the 100.
  if (limits.throttleOn && !(limits.held & kHeldInUse)) limits.inUse = Change::kMostPercent;
  return limits;
}

BandwidthPreference BandwidthPreference::read(const std::string& daemonPreferences, const std::string& account) {
  if (daemonPreferences.empty()) return {};
  return of(platform::PropertyList::readDictionary(daemonPreferences).value_or(PlistDict{}), account);
}

// Has to branch as currentValue does, so that key and value belong to the same limit.
const char* BandwidthPreference::currentKey(bool computerIdle) const {
  if (!throttleOn) return Change::kThrottle;
  return computerIdle ? Change::kThrottleIdle : Change::kThrottleInUse;
}

int BandwidthPreference::currentValue(bool computerIdle) const {
  if (!throttleOn) return limit;
  return computerIdle ? idle : inUse;
}

AccountSettingChange BandwidthPreference::changeFrom(const BandwidthPreference* before, std::string profile,
                                                     std::string account) const {
  PlistDict values;
  // The changed argument is computed before the call, so each caller tests before for null itself.
  // With held at 5 and equal values, only the limit and idle keys are sent.
  const auto differs = [before](unsigned bit, bool changed) { return !before || !(before->held & bit) || changed; };
  if (differs(kHeldOn, before && before->throttleOn != throttleOn)) values[Change::kThrottleOn] = PlistValue(throttleOn);
  if (differs(kHeldLimit, before && before->limit != limit))
    values[Change::kThrottle] = PlistValue(std::int64_t{limit});
  if (differs(kHeldInUse, before && before->inUse != inUse))
    values[Change::kThrottleInUse] = PlistValue(std::int64_t{inUse});
  if (differs(kHeldIdle, before && before->idle != idle))
    values[Change::kThrottleIdle] = PlistValue(std::int64_t{idle});
  return Change::bandwidth(std::move(profile), std::move(account), std::move(values));
}

AccountSettingChange BandwidthPreference::currentLimitChange(const char* key, int value, std::string profile,
                                                             std::string account) {
  // Clamping keeps the value in the range fromData accepts: 0 becomes 1 and 250 becomes 100.
  return Change::bandwidth(std::move(profile), std::move(account),
                           PlistDict{{key, PlistValue(std::int64_t{std::clamp(value, Change::kLeastPercent,
                                                                               Change::kMostPercent)})}});
}

}  // namespace velmor
