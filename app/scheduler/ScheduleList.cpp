/*
 * Edits this local user's schedules as a queue of replayable changes. An edit first reloads the
 * archive, then record() runs the change on the list and queues it; save() runs the queue again
 * inside one edit given to the change client and empties it once that succeeds. A change may run
 * several times on different archive contents, so one that touches existing items finds them anew
 * by owner key and kind instead of keeping positions. The operations that write at once go
 * straight to change() and leave the queue alone.
 */
#include "app/scheduler/ScheduleList.h"

#include <algorithm>

#include "common/foundation/ScheduleDates.h"
#include "platform/PropertyList.h"

namespace velmor::app {
namespace schedule_list_detail {

// The owner key's parts: the account before ": " (the whole key without one) and the local user after it.
std::string_view accountPart(std::string_view key) {
  const auto cut = key.find(": ");
  return cut == std::string_view::npos ? key : key.substr(0, cut);
}

std::optional<std::string_view> userPart(std::string_view key) {
  const auto cut = key.find(": ");
  if (cut == std::string_view::npos) return std::nullopt;
  // Skips the two separator characters. "anna: bob" gives "bob", and "anna: " gives an empty user,
  // which differs from the nullopt of a key with no user part.
  return key.substr(cut + 2);
}

std::vector<std::int64_t> daysOf(const ScheduleFormState& form) {
  return std::vector<std::int64_t>(form.days.begin(), form.days.end());
}

// The frequency the daily and start-immediately boxes give; nullopt with both off.
std::optional<std::uint32_t> frequencyOf(const ScheduleFormState& form) {
  // The daily box wins over start-immediately. Seven days make a daily item; three, or none, make
  // a selected-days one.
  if (form.daily) return form.days.size() == 7 ? VelmorScheduleItem::kDaily : VelmorScheduleItem::kSelectedDays;
  if (form.startImmediately) return VelmorScheduleItem::kImmediate;
  return std::nullopt;
}

void takeNotifications(VelmorScheduleItem& item, const ScheduleFormState& form) {
  item.setSendEmailNotification(form.emailOn);
  item.setNotifyMe(form.notifyTag);
  item.setEmailids(form.emails);
  item.setNotifyOnFailure(form.desktopOn);
  item.setShouldStartMissedScheduleBackup(form.missedOn);
}

}  // namespace schedule_list_detail

using namespace schedule_list_detail;

// nextRun is held by reference and must outlive the list. The account is a function, asked again
// at each use, so the list works with whatever it answers at that moment.
ScheduleList::ScheduleList(std::string archivePath, ReferenceFiles files,
                           std::function<ScheduleAccount()> account, const NextRunCalculator& nextRun,
                           ScheduleChangeClient& changes)
    : archivePath_(std::move(archivePath)), files_(std::move(files)), account_(std::move(account)),
      nextRun_(nextRun), changes_(changes) {}

ScheduleList::Entries ScheduleList::readArchive(const std::string& path) {
  auto entries = ScheduleArchive::read(path);
  // An archive that can't be read becomes an empty list, so callers can't tell the two apart.
  return entries ? std::move(*entries) : Entries{};
}

const ScheduleList::Entries& ScheduleList::reload() {
  entries_ = readArchive(archivePath_);
  // Replay runs on the freshly read archive, in the order the changes were made. Running it on the
  // old list would append the same new item twice.
  for (const auto& change : pending_) change(entries_);
  return entries_;
}

// For account "anna" and local user "bob", the keys "anna" and "anna: bob" belong; "anna: eve" and
// "carl: bob" don't. The account must be the bare name, without a user part.
bool ScheduleList::belongsTo(const VelmorScheduleItem& item, std::string_view account) const {
  if (accountPart(item.username()) != account) return false;
  const auto user = userPart(item.username());
  return !user || *user == account_().consoleUser;
}

ScheduleList::Items ScheduleList::itemsForUser(std::string_view key) {
  reload();
  const std::string_view account = accountPart(key);
  Items items;
  for (const auto& entry : entries_)
    if (entry.item && belongsTo(*entry.item, account)) items.push_back(*entry.item);
  return items;
}

// Matches the separate account field, not the owner key, so items of other local users are
// included.
ScheduleList::Items ScheduleList::itemsForAccountName(std::string_view key) {
  reload();
  const std::string_view account = accountPart(key);
  Items items;
  for (const auto& entry : entries_)
    if (entry.item && entry.item->velmorUserName() == account) items.push_back(*entry.item);
  return items;
}

void ScheduleList::record(Change change) {
  change(entries_);
  pending_.push_back(std::move(change));
}

std::uint32_t ScheduleList::typeUnderEdit(int tag) {
  return tag == ScheduleFormState::kLocal || tag == ScheduleFormState::kNetworkDrive ? static_cast<std::uint32_t>(tag)
                                                                                     : 0;
}

bool ScheduleList::isOfEditedKind(const VelmorScheduleItem& item, const ScheduleFormState& form) const {
  if (form.restoreMode) return item.scheduleType() == 1;
  if (item.scheduleType() != 0) return false;
  // For an rsync account the menu's kind is not looked at: any backup item qualifies.
  return !account_().isStorageService || item.backupType() == static_cast<std::uint32_t>(form.typeTag);
}

void ScheduleList::applyForm(const ScheduleFormState& form) {
  reload();
  // The form is captured by value, so later edits to it don't alter a queued change, while the
  // account and the clock are read anew at each replay.
  record([this, form](Entries& entries) { applyFormTo(entries, form); });
}

void ScheduleList::applyFormTo(Entries& entries, const ScheduleFormState& form) const {
  const ScheduleAccount account = account_();
  // The working set: this user's items, out of the list until the end.
  Entries working, rest;
  // Entries are moved out here, so each way out of the method must join both halves again or they
  // are lost. Entries without an item go to rest and pass through unchanged.
  for (auto& entry : entries)
    (entry.item && belongsTo(*entry.item, account.accountName()) ? working : rest).push_back(std::move(entry));

  const bool hasKind = std::any_of(working.begin(), working.end(), [&](const ScheduleArchive::Entry& e) {
    if (form.restoreMode) return e.item->scheduleType() == 1;
    if (!account.isStorageService) return e.item->backupType() == 0;
    return e.item->backupType() == typeUnderEdit(form.typeTag);
  });
  if (!hasKind && (form.daily || form.startImmediately)) {
    entries = std::move(rest);
    for (auto& entry : working) entries.push_back(std::move(entry));
    appendNewItem(entries, form);
    return;
  }

  for (std::size_t i = 0; i < working.size();) {
    VelmorScheduleItem& item = *working[i].item;
    if (!isOfEditedKind(item, form)) {
      ++i;
      continue;
    }
    ScheduleArchive::Entry candidate = std::move(working[i]);
    // Erasing shifts the next item to this index, so i is not advanced. The candidate returns to
    // the list only through the push_back below.
    working.erase(working.begin() + static_cast<std::ptrdiff_t>(i));
    VelmorScheduleItem& changed = *candidate.item;
    changed.setScheduleType(form.restoreMode ? 1 : 0);
    if (account.isStorageService && !form.restoreMode) changed.setBackupType(typeUnderEdit(form.typeTag));
    changed.setScheduleTime(ScheduleDates::wholeSeconds(form.startTime));
    takeNotifications(changed, form);
    changed.setSelectedDaysForSchedule(daysOf(form));
    const auto frequency = frequencyOf(form);
    // Continuing without putting the candidate back is what drops it, and the loop then drops
    // further items of the kind. With a frequency, the break limits the edit to the first one.
    if (!frequency) continue;  // both boxes off: the schedule goes
    changed.setFrequency(*frequency);
    // nextTransferDate reads the frequency, selected days and time of day from the item, so all
    // three must be set by now. A daily item with start time 21:00, edited at 22:00, gets tomorrow
    // at 21:00.
    changed.setScheduleTime(ScheduleDates::wholeSeconds(nextRun_.nextTransferDate(changed)));
    working.push_back(std::move(candidate));
    break;
  }
  entries = std::move(rest);
  for (auto& entry : working) entries.push_back(std::move(entry));
}

VelmorScheduleItem ScheduleList::newItem(const ScheduleAccount& account, VelmorScheduleItem::Time now) {
  VelmorScheduleItem item(now);
  item.setVelmorUserName(account.userName);
  item.setProfileName(account.consoleUser);
  // For an rsync account the owner key holds the signed-in name, while velmorUserName above takes
  // userName for both sorts of account.
  item.setUsername(account.ownerKey());
  item.setPassword("");
  item.setUserAtServer(account.accountName() + "@" + account.storageServer);
  item.setServerName(account.storageServer);
  if (!account.webServer.empty()) item.setQuotaServerName(account.webServer);
  item.setSSL("YES");
  return item;
}

void ScheduleList::appendNewItem(Entries& entries, const ScheduleFormState& form) const {
  const ScheduleAccount account = account_();
  VelmorScheduleItem item = newItem(account, nextRun_.now());
  if (form.restoreMode) {
    item.setScheduleType(1);
    // Kind 3 is what RunningSchedules sends to the restore screen and leaves out when asked for a
    // backup in whatever profile.
    item.setBackupType(3);
    item.setProcessReferenceFile(files_.restoreSetSize);
  } else {
    item.setScheduleType(0);
    const std::uint32_t type = account.isStorageService ? typeUnderEdit(form.typeTag) : 0;
    item.setBackupType(type);
    item.setProcessReferenceFile(type == 1   ? files_.localBackupSet
                                 : type == 2 ? files_.networkDriveBackupSet
                                             : files_.onlineBackupSet);
  }
  item.setDisplayDesktopNotification(form.desktopOn);
  takeNotifications(item, form);
  item.setSelectedDaysForSchedule(daysOf(form));
  item.setScheduleTime(ScheduleDates::wholeSeconds(ScheduleDates::atTimeOfDay(nextRun_.now(), form.startTime)));
  if (const auto frequency = frequencyOf(form)) item.setFrequency(*frequency);

  if (!form.restoreMode) {
    // One schedule per kind for this local user, whichever account made the earlier one.
    const std::string withUser = account.userName + ": " + account.consoleUser;
    // For account "anna" and local user "bob", items of the same kind under "anna", "anna: bob",
    // "carl: bob" or a bare "bob" go, and "anna: eve" stays. Some of these lie outside the form's
    // working set, so this runs on the whole list.
    std::erase_if(entries, [&](const ScheduleArchive::Entry& e) {
      if (!e.item || e.item->backupType() != item.backupType()) return false;
      const std::string& name = e.item->username();
      const auto user = userPart(name);
      return name == account.userName || name == withUser || (user ? *user : std::string_view(name)) == account.consoleUser;
    });
  }
  item.setScheduleTime(ScheduleDates::wholeSeconds(nextRun_.nextTransferDate(item)));
  entries.push_back(ScheduleArchive::Entry::of(item));
}

void ScheduleList::removeOfType(std::string_view userKey, int type, int selectedTag) {
  reload();
  // Copied to a string because the queued change outlives the caller's view.
  const std::string account(accountPart(userKey));
  record([this, account, type, selectedTag](Entries& entries) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (!it->item || !belongsTo(*it->item, account)) continue;
      const auto& item = *it->item;
      const bool match = (type == 1 && item.scheduleType() == 1) ||
                         (type == 0 && item.scheduleType() == 0 &&
                          item.backupType() == static_cast<std::uint32_t>(selectedTag));
      if (match) {
        // The erase invalidates the iterator, so the search must end here, which also limits the
        // removal to one item.
        entries.erase(it);
        return;
      }
    }
  });
}

void ScheduleList::removeForUser(std::string_view userKey, bool restoreMode, int selectedTag) {
  reload();
  const std::string account(accountPart(userKey));
  record([this, account, restoreMode, selectedTag](Entries& entries) {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      if (!it->item || !belongsTo(*it->item, account)) continue;
      const auto& item = *it->item;
      if (restoreMode) {
        if (item.scheduleType() != 1) continue;
        // The first restore item decides: when it is running nothing is removed, and later ones
        // aren't looked at.
        if (item.status() != VelmorScheduleItem::kInProgress) entries.erase(it);
        return;
      }
      if (item.scheduleType() != 0) continue;
      // Tested before the kind: a running online item ahead of an idle local one keeps the local
      // one even when selectedTag is 1, but an idle local one listed first is removed.
      if (item.status() == VelmorScheduleItem::kInProgress) return;
      if (item.backupType() == static_cast<std::uint32_t>(selectedTag)) {
        entries.erase(it);
        return;
      }
    }
  });
}

void ScheduleList::applyEmailChoice(const ScheduleFormState& form) {
  reload();
  record([this, form](Entries& entries) {
    const ScheduleAccount account = account_();
    const std::string key = account.userName + ": " + account.consoleUser;
    const std::uint32_t tag = typeUnderEdit(form.typeTag);
    for (auto& entry : entries) {
      if (!entry.item) continue;
      auto& item = *entry.item;
      // Needs the full owner key, so an item owned by the bare account name is passed over, unlike
      // in belongsTo.
      if (item.username() != key || item.backupType() != tag || item.sendEmailNotification() == form.emailOn)
        continue;
      item.setSendEmailNotification(form.emailOn);
      item.setNotifyMe(form.notifyTag);
      item.setEmailids(form.emails);
      return;
    }
  });
}

void ScheduleList::append(const VelmorScheduleItem& item) {
  reload();
  record([item](Entries& entries) { entries.push_back(ScheduleArchive::Entry::of(item)); });
}

bool ScheduleList::change(const ScheduleChangeClient::Edit& edit) {
  const auto outcome = changes_.change(edit);
  failureReason_ = outcome.failed() ? outcome.reason : std::string();
  return !outcome.failed();
}

void ScheduleList::discardUnsaved() {
  // Cleared first, or the reload would replay what is being dropped.
  pending_.clear();
  reload();
}

bool ScheduleList::save() {
  const bool written = change([this](Entries& entries) {
    for (const auto& change : pending_) change(entries);
    return true;
  });
  // Cleared before the reload, because the archive now holds these changes and a replay would
  // append new items again. After a failure they stay queued, so the form still shows them and the
  // save can be repeated.
  if (written) pending_.clear();
  reload();
  return written;
}

std::optional<ScheduleList::Items> ScheduleList::removeAllOfAccount(const std::string& account) {
  Items running;
  const ScheduleAccount current = account_();
  const std::string key = account + ": " + current.consoleUser;
  const bool written = change([&](Entries& entries) {
    // Emptied at the start of the edit, so the answer describes one run even if the edit is run
    // again.
    running.clear();
    std::erase_if(entries, [&](const ScheduleArchive::Entry& e) {
      if (!e.item || !belongsTo(*e.item, account)) return false;
      const auto& item = *e.item;
      if (item.username() != key && item.username() != account && item.velmorUserName() != account) return false;
      if (item.status() == VelmorScheduleItem::kInProgress) running.push_back(item);
      return true;
    });
    return true;
  });
  reload();
  // nullopt means the write failed; an empty list means it went through and nothing was running.
  if (!written) return std::nullopt;
  return running;
}

bool ScheduleList::removeAllOfAccountFromAllProfiles(const std::string& account) {
  const std::string profile = changes_.profileName();
  const bool written = change([&](Entries& entries) {
    // Goes by the account and profile fields, not the owner key, and takes the profile name from
    // the change client.
    std::erase_if(entries, [&](const ScheduleArchive::Entry& e) {
      return e.item && e.item->velmorUserName() == account && e.item->profileName() == profile;
    });
    return true;
  });
  reload();
  return written;
}

bool ScheduleList::addNetworkDriveCopies() {
  const std::string account = account_().accountName();
  bool added = false;
  const bool written = change([&](Entries& entries) {
    added = false;
    // The items are gathered first because the loop below appends to entries, which would
    // invalidate iterators into it.
    Items mine;
    for (const auto& entry : entries)
      if (entry.item && belongsTo(*entry.item, account)) mine.push_back(*entry.item);
    if (std::any_of(mine.begin(), mine.end(), [](const VelmorScheduleItem& i) { return i.backupType() == 2; }))
      return false;
    for (const auto& source : mine) {
      if (source.backupType() != 0) continue;
      VelmorScheduleItem copy = source.copy();
      copy.setBackupType(2);
      copy.setSelectedDaysForSchedule(source.selectedDaysForSchedule());
      copy.setProcessReferenceFile(files_.networkDriveBackupSet);
      entries.push_back(ScheduleArchive::Entry::of(copy));
      added = true;
    }
    return added;
  });
  reload();
  // Both are needed: written says the change did not fail, added that there was something to copy.
  return written && added;
}

bool ScheduleList::correctYear2020(const std::string& setAside, VelmorScheduleItem::Time now,
                                  const std::function<void(const std::string&)>& trace) {
  const auto in2020 = [](const VelmorScheduleItem& item) {
    return ScheduleDates::fields(item.scheduleTime()).tm_year + 1900 == 2020;
  };
  const std::string profile = changes_.profileName();
  const auto mineIn2020 = [&](const ScheduleArchive::Entry& entry) {
    return entry.item && entry.item->profileName() == profile && in2020(*entry.item);
  };
  const Entries before = readArchive(archivePath_);
  // A first look at the archive avoids a change request when there is nothing to correct. The test
  // is repeated inside the edit, as the archive may differ by then.
  if (std::none_of(before.begin(), before.end(), mineIn2020)) return false;
  const int year = ScheduleDates::fields(now).tm_year + 1900;
  bool changed = false;
  const bool written = change([&](Entries& entries) {
    changed = false;
    if (std::none_of(entries.begin(), entries.end(), mineIn2020)) return false;
    // trace is called unchecked, so it must hold a function.
    trace("Rewriting scheduler Plist due to year change");
    platform::PlistArray asRead;
    // Built before an item is altered, so the copy keeps the old times, and it takes in the
    // entries of other users too.
    for (const auto& entry : entries) asRead.push_back(ScheduleArchive::element(entry));
    // A missing path or a failed write is traced and doesn't stop the correction.
    if (setAside.empty() ||
        !platform::PropertyList::writeFile(
            setAside, platform::PlistValue(platform::PlistDict{{ScheduleArchive::kRootKey, asRead}}), 0600))
      trace("Error copying scheduler Plist due to year change to " + setAside);
    for (auto& entry : entries) {
      if (!mineIn2020(entry)) continue;
      // With now in 2024, 5 March 2020 at 21:30 becomes 5 March 2024 at 21:30. tm_mon counts from
      // 0 and localDate from 1, hence the added one.
      const std::tm at = ScheduleDates::fields(entry.item->scheduleTime());
      // In place: every other field (the days too) and unknown keys stay.
      entry.item->setScheduleTime(
          ScheduleDates::localDate(year, at.tm_mon + 1, at.tm_mday, at.tm_hour, at.tm_min, at.tm_sec));
      changed = true;
    }
    return changed;
  });
  reload();
  return written && changed;
}

}  // namespace velmor::app
