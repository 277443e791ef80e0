/*
 * Builds a change of one account setting, turns it into JSON and checks it on arrival, with one
 * table tying each setting to its keys and each key to a kind of value. A sender calls a factory
 * and then message(); the receiver hands the message's data to fromData, which looks up each key,
 * converts its value by kind and then applies the rules that span several keys. It stops at the
 * first refusal, so a change comes back whole or not at all. Stored and JSON values convert in
 * both directions, and the two conversions have to stay inverse, above all for dates.
 */
#include "common/foundation/AccountSettingChange.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "common/foundation/AccountNames.h"

namespace velmor {
namespace account_setting_detail {

using Json = nlohmann::json;
using Setting = AccountSettingChange::Setting;
using platform::PlistDict;
using platform::PlistValue;

// The form a key's JSON value must have. flag is a JSON boolean, bit the whole number 0 or 1, and
// onOff the text "1" or "0"; they are not interchangeable, so true sent for a bit is refused.
enum class Kind { flag, bit, percent, time, onOff, minutes, component, megabytes, proxyChoice, host, port, proxyUser };

struct Key {
  Setting setting;
  std::string_view name;
  Kind kind;
};

// A key without a row here is refused for its setting. The count has to grow with a new row, and a
// new Kind also needs its case in valueOf.
constexpr std::array<Key, 25> kSettingKeys{{
    {Setting::bandwidth, AccountSettingChange::kThrottleOn, Kind::flag},
    {Setting::bandwidth, AccountSettingChange::kThrottle, Kind::percent},
    {Setting::bandwidth, AccountSettingChange::kThrottleInUse, Kind::percent},
    {Setting::bandwidth, AccountSettingChange::kThrottleIdle, Kind::percent},
    {Setting::cutoff, "EnableCutoffTimeKey", Kind::flag},
    {Setting::cutoff, "CutoffTimeKey", Kind::time},
    {Setting::cutoff, "LocalEnableCutoffTimeKey", Kind::flag},
    {Setting::cutoff, "LocalCutoffTimeKey", Kind::time},
    {Setting::cutoff, "NetworkDriveEnableCutoffTimeKey", Kind::flag},
    {Setting::cutoff, "NetworkDriveCutoffTimeKey", Kind::time},
    {Setting::continuousProtection, "Enabled", Kind::onOff},
    {Setting::continuousProtection, "Frequency", Kind::minutes},
    {Setting::computerFolder, "EnableMultipleMacBackupKey", Kind::onOff},
    {Setting::computerFolder, "MultipleMacFolderName", Kind::component},
    {Setting::computerFolder, "LocalBackupPath", Kind::component},
    {Setting::battery, "batteryButtonStatus", Kind::bit},
    {Setting::battery, "batteryStepper", Kind::bit},
    {Setting::battery, "batteryPercent", Kind::percent},
    {Setting::quota, AccountSettingChange::kQuotaTotal, Kind::megabytes},
    {Setting::quota, AccountSettingChange::kQuotaUsed, Kind::megabytes},
    {Setting::proxy, AccountSettingChange::kProxyEnable, Kind::proxyChoice},
    {Setting::proxy, AccountSettingChange::kProxyAuthEnable, Kind::bit},
    {Setting::proxy, AccountSettingChange::kProxyAddress, Kind::host},
    {Setting::proxy, AccountSettingChange::kProxyPort, Kind::port},
    {Setting::proxy, AccountSettingChange::kProxyUserName, Kind::proxyUser},
}};

// Read in both directions: nameOf for sending, fromData for receiving. A Setting without a row
// would go out as "bandwidth" and could not be received.
constexpr std::array<std::pair<Setting, std::string_view>, 7> kSettings{{{Setting::bandwidth, "bandwidth"},
                                                                        {Setting::cutoff, "cutoff"},
                                                                        {Setting::continuousProtection,
                                                                         "continuousProtection"},
                                                                        {Setting::computerFolder, "computerFolder"},
                                                                        {Setting::battery, "battery"},
                                                                        {Setting::quota, "quota"},
                                                                        {Setting::proxy, "proxy"}}};

// The longest folder or volume name a file system keeps.
constexpr std::size_t kLongestName = 255;

// The result points into the constant table and so stays valid. A key of another setting gives
// nullptr, as "batteryPercent" does under bandwidth.
const Key* keyOf(Setting setting, std::string_view name) {
  for (const Key& key : kSettingKeys)
    if (key.setting == setting && key.name == name) return &key;
  return nullptr;
}

// A time sent as seconds since 1970 and held to the years a property list's date keeps.
std::optional<PlistValue> timeOf(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  // PlistDate counts from its own reference date, so the seconds since 1970 are shifted by the
  // distance between the two.
  const double seconds = value.get<double>() - platform::PlistDate::kReferenceEpoch;
  // An int32 of seconds reaches about 68 years either side of the reference date. The finite test
  // is needed because a NaN compares false with both limits and would slip past them.
  if (!std::isfinite(seconds) || seconds < std::numeric_limits<std::int32_t>::min() ||
      seconds > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  const auto date = platform::PlistDate::fromReferenceSeconds(seconds);
  if (!date) return std::nullopt;
  return PlistValue(*date);
}

// A text that the check takes.
std::optional<PlistValue> checkedText(const Json& value, bool (*check)(std::string_view)) {
  // The type test has to come first, since get_ref throws on a value that is no string.
  if (value.is_string() && check(value.get_ref<const std::string&>())) return PlistValue(value.get<std::string>());
  return std::nullopt;
}

// Turns one JSON value into the type that is stored, or nullopt when its type or range is wrong.
// Texts are not read as numbers: "50" for a percentage is refused.
std::optional<PlistValue> valueOf(Kind kind, const Json& value) {
  switch (kind) {
    case Kind::flag:
      if (value.is_boolean()) return PlistValue(value.get<bool>());
      return std::nullopt;
    case Kind::bit:
      // The integer test is needed because the JSON numbers 1.0 and 1 compare equal, yet only a
      // whole number is to be stored.
      if (value.is_number_integer() && (value == 0 || value == 1)) return PlistValue(value.get<std::int64_t>());
      return std::nullopt;
    case Kind::percent:
      if (!value.is_number_integer()) return std::nullopt;
      // A parsed non-negative number is held as unsigned. Comparing it in that type first keeps
      // values beyond the int64 range out of the signed conversion below, where they would wrap to
      // negative.
      if (value.is_number_unsigned() && value.get<std::uint64_t>() > AccountSettingChange::kMostPercent)
        return std::nullopt;
      if (const auto whole = value.get<std::int64_t>();
          whole >= AccountSettingChange::kLeastPercent && whole <= AccountSettingChange::kMostPercent)
        return PlistValue(whole);
      return std::nullopt;
    case Kind::time:
      return timeOf(value);
    case Kind::onOff:
      // A JSON value of another type never equals a text, so the number 1 fails here without a
      // type test and get<std::string> cannot throw.
      if (value == "1" || value == "0") return PlistValue(value.get<std::string>());
      return std::nullopt;
    case Kind::minutes:
      if (value == "1" || value == "10" || value == "30" || value == "60") return PlistValue(value.get<std::string>());
      return std::nullopt;
    case Kind::component:
      // The limit counts bytes, not letters: a name of 128 two-byte letters makes 256 and is
      // refused.
      if (value.is_string() && value.get_ref<const std::string&>().size() <= kLongestName &&
          isSinglePathComponent(value.get_ref<const std::string&>()))
        return PlistValue(value.get<std::string>());
      return std::nullopt;
    case Kind::megabytes:
      if (!value.is_number()) return std::nullopt;
      // Whole numbers are taken too but stored as reals. Zero passes here because it is a valid
      // used size; fromData refuses it for the total.
      if (const double size = value.get<double>();
          std::isfinite(size) && size >= 0 && size <= AccountSettingChange::kMostQuotaMB)
        return PlistValue(size);
      return std::nullopt;
    case Kind::proxyChoice:
      if (value.is_number_integer() && (value == 0 || value == 1 || value == 2))
        return PlistValue(value.get<std::int64_t>());
      return std::nullopt;
    case Kind::host:
      return checkedText(value, isProxyHost);
    case Kind::port:
      return checkedText(value, isProxyPort);
    case Kind::proxyUser:
      return checkedText(value, isProxyUserName);
  }
  return std::nullopt;
}

// Why the proxy's keys do not make a whole settings file; nullopt when they do.
std::optional<std::string> proxyKeysMissing(const PlistDict& values) {
  // The empty optional tells a missing key from a stored 0, which is a choice of its own.
  const auto number = [&values](const char* key) {
    const auto it = values.find(key);
    return it == values.end() ? std::optional<std::int64_t>() : std::optional<std::int64_t>(it->second.intValue());
  };
  const auto choice = number(AccountSettingChange::kProxyEnable);
  const auto auth = number(AccountSettingChange::kProxyAuthEnable);
  if (!choice || !auth) return "a proxy setting needs its choice and its authentication switch";
  // Choices 1 and 2 both count as a proxy, so both need an address and a port.
  const bool proxy = *choice != 0;
  const std::size_t addressKeys =
      values.count(AccountSettingChange::kProxyAddress) + values.count(AccountSettingChange::kProxyPort);
  // Each count is 0 or 1. Choice 1 with an address alone gives 1 and is refused, as is choice 0
  // with a port.
  if (addressKeys != (proxy ? 2u : 0u)) return "a proxy has an address and a port, and no proxy neither";
  // The name is required exactly when there is a proxy and the switch is 1. Choice 0 with the
  // switch at 1 passes, but only without a name.
  if (values.count(AccountSettingChange::kProxyUserName) != (proxy && *auth == 1 ? 1u : 0u))
    return "a proxy's user name comes with its authentication alone";
  return std::nullopt;
}

// Goes by the stored type, not by the key. A date becomes the seconds since 1970 that timeOf
// expects back, and what matches no test leaves as text.
Json jsonOf(const PlistValue& value) {
  if (value.isBool()) return value.boolValue();
  if (value.isInteger()) return value.intValue();
  if (value.isReal()) return value.doubleValue();
  if (const auto date = value.asDate())
    return std::chrono::duration<double>(date->time.time_since_epoch()).count();
  return value.stringValue();
}

// A missing field and one of another type both come out empty. fromData then refuses them as an
// unknown setting or an invalid name, except for a proxy's account.
std::string textOf(const Json& data, const char* key) {
  const auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace account_setting_detail

using namespace account_setting_detail;

std::string_view AccountSettingChange::nameOf(Setting setting) {
  for (const auto& [kind, name] : kSettings)
    if (kind == setting) return name;
  return "bandwidth";
}

// Like the other factories, this leaves requestId at 0 and checks neither names nor values; a
// caller that wants to match answers to requests sets the id before message().
AccountSettingChange AccountSettingChange::bandwidth(std::string profile, std::string account, PlistDict values) {
  return {0, std::move(profile), std::move(account), Setting::bandwidth, std::move(values)};
}

AccountSettingChange AccountSettingChange::cutoff(std::string profile, std::string account, PlistDict values) {
  return {0, std::move(profile), std::move(account), Setting::cutoff, std::move(values)};
}

AccountSettingChange AccountSettingChange::continuousProtection(std::string profile, std::string account, bool on,
                                                                std::string_view frequency) {
  PlistDict values{{"Enabled", PlistValue(std::string(on ? "1" : "0"))}};
  // With protection off the frequency argument is ignored and the change holds a single key.
  if (on) values["Frequency"] = PlistValue(std::string(frequency));
  return {0, std::move(profile), std::move(account), Setting::continuousProtection, std::move(values)};
}

AccountSettingChange AccountSettingChange::computerFolder(std::string profile, std::string account, PlistDict values) {
  return {0, std::move(profile), std::move(account), Setting::computerFolder, std::move(values)};
}

AccountSettingChange AccountSettingChange::battery(std::string profile, std::string account, PlistDict values) {
  return {0, std::move(profile), std::move(account), Setting::battery, std::move(values)};
}

AccountSettingChange AccountSettingChange::proxy(std::string profile, std::string account, PlistDict values) {
  return {0, std::move(profile), std::move(account), Setting::proxy, std::move(values)};
}

AccountSettingChange AccountSettingChange::quota(std::string profile, std::string account, double totalMB,
                                                 double usedMB) {
  PlistDict values{{kQuotaTotal, PlistValue(totalMB)}, {kQuotaUsed, PlistValue(usedMB)}};
  return {0, std::move(profile), std::move(account), Setting::quota, std::move(values)};
}

// Writes the five fields that fromData reads, so a renamed field has to change in both. The local
// values hides the member of that name, hence this->values.
Json AccountSettingChange::message() const {
  Json values = Json::object();
  for (const auto& [key, value] : this->values) values[key] = jsonOf(value);
  return Json{{"type", kType},
              {"data", Json{{"requestId", requestId},
                            {"profileName", profileName},
                            {"userName", userName},
                            {"setting", nameOf(setting)},
                            {"values", std::move(values)}}}};
}

// The setting is settled before the names, because a proxy may lack an account, and before the
// values, because it selects the permitted keys. why is written only on a refusal.
std::optional<AccountSettingChange> AccountSettingChange::fromData(const Json& data, std::string& why) {
  if (!data.is_object()) {
    why = "the change is no dictionary";
    return std::nullopt;
  }
  AccountSettingChange change;
  // A missing or non-integer id does not refuse the change; the id stays 0.
  if (const auto id = data.find("requestId"); id != data.end() && id->is_number_integer())
    change.requestId = id->get<std::int64_t>();
  change.profileName = textOf(data, "profileName");
  change.userName = textOf(data, "userName");
  const std::string setting = textOf(data, "setting");
  // change.setting starts as bandwidth, so without this flag an unknown name would pass for a
  // bandwidth change.
  bool known = false;
  for (const auto& [kind, name] : kSettings)
    if (name == setting) {
      change.setting = kind;
      known = true;
    }
  if (!known) {
    why = "an unknown setting";
    return std::nullopt;
  }
  // The machine's proxy may be set before anyone signs in: its account may be empty.
  const bool noAccount = change.setting == Setting::proxy && change.userName.empty();
  if (!isValidAccountName(change.profileName) || (!noAccount && !isValidAccountName(change.userName))) {
    why = "invalid account or profile name";
    return std::nullopt;
  }
  const auto values = data.find("values");
  if (values == data.end() || !values->is_object() || values->empty()) {
    why = "no values";
    return std::nullopt;
  }
  for (const auto& [name, value] : values->items()) {
    const Key* key = keyOf(change.setting, name);
    if (!key) {
      why = "a key the setting does not have";
      return std::nullopt;
    }
    auto stored = valueOf(key->kind, value);
    if (!stored) {
      why = "a value of the wrong type or out of range";
      return std::nullopt;
    }
    // Entries stored before a later refusal are dropped with the local change, so no caller sees
    // part of one.
    change.values[name] = std::move(*stored);
  }
  // The quota cache keeps both figures together, and a total of 0 is a failed reply, never the account's.
  if (change.setting == Setting::quota) {
    const auto total = change.values.find(kQuotaTotal);
    // The end test comes first because total is dereferenced last. A total of 5000 with 0 used
    // passes; a total of 0 does not.
    if (total == change.values.end() || !change.values.count(kQuotaUsed) || !(total->second.doubleValue() > 0)) {
      why = "a quota needs a total above 0 and the used size";
      return std::nullopt;
    }
  }
  // Runs after the loop, when the type and range of each value are settled, so only the
  // combination of keys is left to judge.
  if (change.setting == Setting::proxy) {
    if (auto missing = proxyKeysMissing(change.values)) {
      why = std::move(*missing);
      return std::nullopt;
    }
  }
  return change;
}

Json AccountSettingChange::result(std::int64_t requestId, std::string_view setting, bool saved,
                                  std::string_view reason) {
  // The reason field is sent with either outcome, so each answer has the same four fields.
  return Json{{"type", kResultType},
              {"data", Json{{"requestId", requestId},
                            {"setting", setting},
                            {"result", saved ? "saved" : "refused"},
                            {"reason", reason}}}};
}

}  // namespace velmor
