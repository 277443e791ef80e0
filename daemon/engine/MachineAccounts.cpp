/*
 * Keeps, for each account, the profiles that have used it, and decides which of them holds it. The
 * table is loaded from a property list at first use and written back after a change. use() adds a
 * profile up to a cap, verified() moves it behind those verified earlier, and the holder is the
 * first verified profile whose user still has the recorded uid. The public methods take mutex_
 * themselves or through holder(); those ending in Locked, and table() and save(), expect it to be
 * held.
 */
#include "daemon/engine/MachineAccounts.h"

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/Settings.h"
#include "daemon/engine/ConfiguredPath.h"
#include "daemon/engine/EngineTrace.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {
namespace {

constexpr const char* kProfileKey = "profile";
constexpr const char* kUidKey = "uid";
// Entries written before sign-ins were verified have no such key: they prove nothing.
constexpr const char* kVerifiedKey = "verified";

// The whole text must be a positive number: "25" gives 25, while an empty text, "0", "-1", "12x"
// or a number too large for the type gives the default.
std::size_t capFromSettings() {
  const std::string text = velmor::Settings::shared().text("MaxAccountsPerProfile", "");
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value > 0
             ? value
             : MachineAccounts::kDefaultMaxAccountsPerProfile;
}

}  // namespace

MachineAccounts::MachineAccounts(std::string path, std::size_t maxAccountsPerProfile, UidOf uidOf)
    : path_(std::move(path)), max_(maxAccountsPerProfile), uidOf_(std::move(uidOf)) {}

MachineAccounts& MachineAccounts::shared() {
  // The settings and the path are read once, when the record is first asked for; later changes to
  // them have no effect until the daemon restarts.
  static MachineAccounts record(ConfiguredPath::forKey("MachineAccountsFilePath").value_or(""), capFromSettings(),
                                [](std::string_view user) -> std::optional<uid_t> {
                                  if (const auto ids = platform::Paths::idsForUser(user)) return ids->first;
                                  return std::nullopt;
                                });
  return record;
}

const MachineAccounts::Table& MachineAccounts::table() const {
  if (table_) return *table_;
  // The empty table is put in place before loading, so a missing or damaged file leaves an empty
  // record and is not read again on the next call.
  table_.emplace();
  if (path_.empty()) return *table_;
  const auto file = platform::PropertyList::load(path_);
  // A missing file is normal before the first account is recorded, so it is not traced as damage.
  if (file.problem == platform::PlistFile::Problem::Missing) return *table_;
  const platform::PlistDict* accounts = file.value ? file.value->asDict() : nullptr;
  if (!accounts) {
    // Root's own file: damage means a fault of the disk, and the accounts are held anew as they are used.
    EngineTrace::interactive("The record of the accounts used on this machine is damaged and is started anew: " +
                             file.detail);
    return *table_;
  }
  for (const auto& [account, profiles] : *accounts) {
    const platform::PlistArray* list = profiles.asArray();
    if (!velmor::isValidAccountName(account) || !list) continue;
    auto& kept = (*table_)[account];
    for (const auto& entry : *list) {
      const platform::PlistDict* fields = entry.asDict();
      if (!fields) continue;
      const auto name = fields->find(kProfileKey);
      const auto uid = fields->find(kUidKey);
      if (name == fields->end() || uid == fields->end()) continue;
      // A value that is no integer becomes -1 and is refused with the negative ones; cast to
      // uid_t, which is unsigned, it would turn into a large valid-looking id.
      const std::int64_t number = uid->second.intValue(-1);
      if (!velmor::isValidAccountName(name->second.stringValue()) || number < 0) continue;
      const auto verified = fields->find(kVerifiedKey);
      kept.push_back({{name->second.stringValue(), static_cast<uid_t>(number)},
                      verified != fields->end() && verified->second.boolValue(false)});
    }
    // Verified entries first, as they are kept in memory.
    std::stable_partition(kept.begin(), kept.end(), [](const Entry& entry) { return entry.verified; });
  }
  return *table_;
}

// Needs a loaded table. An empty path means the record lives in memory only, which counts as
// success.
bool MachineAccounts::save() const {
  if (path_.empty()) return true;
  platform::PlistDict accounts;
  for (const auto& [account, profiles] : *table_) {
    platform::PlistArray list;
    for (const auto& entry : profiles)
      list.emplace_back(platform::PlistDict{
          {kProfileKey, platform::PlistValue(entry.profile.name)},
          {kUidKey, platform::PlistValue(static_cast<std::int64_t>(entry.profile.uid))},
          {kVerifiedKey, platform::PlistValue(entry.verified)}});
    accounts[account] = platform::PlistValue(std::move(list));
  }
  std::error_code ec;
  // The error is not looked at here: if the folder could not be made, the write below fails and
  // reports it.
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ec);
  return platform::PropertyList::writeFile(path_, platform::PlistValue(std::move(accounts)), 0600);
}

MachineAccounts::Use MachineAccounts::use(const Profile& profile, std::string_view account) {
  if (!velmor::isValidAccountName(profile.name) || !velmor::isValidAccountName(account)) return Use::refused;
  std::lock_guard lock(mutex_);
  return useLocked(profile, account);
}

// Walks the whole table, since the cap counts the accounts of one profile across it. With a cap of
// 2 and a profile that used a and b, asking for a again gives known, and c is refused.
MachineAccounts::Use MachineAccounts::useLocked(const Profile& profile, std::string_view account) {
  // Called for its loading: the code below, and verified() after it, dereference table_ directly.
  table();
  std::size_t used = 0;
  for (const auto& [name, entries] : *table_) {
    for (const auto& each : entries) {
      if (each.profile != profile) continue;
      if (name == account) return Use::known;
      ++used;
    }
  }
  if (used >= max_) return Use::refused;
  (*table_)[std::string(account)].push_back({profile, false});
  if (!save())
    EngineTrace::interactive("The record of the accounts used on this machine could not be written; it holds in "
                             "memory until the daemon stops");
  return Use::added;
}

// Answers whether this profile holds the account afterwards, not whether the entry was marked. A
// second profile verified for the same account is recorded as verified but gets false while the
// first still holds it.
bool MachineAccounts::verified(const Profile& profile, std::string_view account) {
  if (!velmor::isValidAccountName(profile.name) || !velmor::isValidAccountName(account)) return false;
  std::lock_guard lock(mutex_);
  if (useLocked(profile, account) == Use::refused) return false;
  // useLocked() has just found or added the entry, so neither this lookup nor the search below can
  // come back empty.
  auto& entries = table_->find(account)->second;
  const auto self = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.profile == profile; });
  if (!self->verified) {
    // After the profiles verified before it: the first verified profile keeps the account.
    Entry moved{profile, true};
    // The new entry was built beforehand and the place to insert is looked up afterwards, as
    // erasing invalidates the iterators. With P verified and Q and R not, verifying R gives P, R,
    // Q.
    entries.erase(self);
    const auto after = std::find_if(entries.begin(), entries.end(), [](const Entry& e) { return !e.verified; });
    entries.insert(after, std::move(moved));
    if (!save())
      EngineTrace::interactive("The record of the accounts used on this machine could not be written; it holds in "
                               "memory until the daemon stops");
  }
  return holderLocked(account) == std::optional<Profile>(profile);
}

// Without a uid lookup nobody holds anything. Entries that no longer count are passed over but not
// deleted, so the next verified profile in order becomes the holder.
std::optional<MachineAccounts::Profile> MachineAccounts::holderLocked(std::string_view account) const {
  const auto found = table().find(account);
  if (found == table_->end()) return std::nullopt;
  // A user that is gone, or whose name now belongs to another uid, holds nothing any more; nor does a
  // profile whose sign-in was never verified.
  for (const auto& entry : found->second)
    if (entry.verified && uidOf_ && uidOf_(entry.profile.name) == std::optional<uid_t>(entry.profile.uid))
      return entry.profile;
  return std::nullopt;
}

std::optional<MachineAccounts::Profile> MachineAccounts::holder(std::string_view account) const {
  std::lock_guard lock(mutex_);
  return holderLocked(account);
}

bool MachineAccounts::holds(const Profile& profile, std::string_view account) const {
  return holder(account) == std::optional<Profile>(profile);
}

// Having used the account, or even having verified it, is not enough; only its present holder gets
// true.
bool MachineAccounts::mayChangeMachineState(const Profile& profile, std::string_view account) const {
  return holds(profile, account);
}

}  // namespace velmor::daemon
