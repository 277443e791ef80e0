// The schedule list of the editor: the shared archive as last read plus the changes the person made since
// the last save (form applications, removals, the e-mail choice), replayed on every reload so the form
// always sees them; what the archive itself holds is stored(). Only the daemon writes the archive: a save
// hands the daemon those changes replayed on the archive as it is at that moment, as a change of this
// local user's own items (ScheduleChangeClient), so what the daemon, the monitor or another user changed
// meanwhile survives; elements that are not this user's items pass through untouched. No Qt; main thread
// only. Requires: the change client outlives the list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/foundation/NextRunCalculator.h"
#include "app/scheduler/ScheduleAccount.h"
#include "common/foundation/ScheduleFormState.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeClient.h"
#include "common/foundation/VelmorScheduleItem.h"

namespace velmor::app {

class ScheduleList {
 public:
  using Entries = ScheduleArchive::Entries;
  using Items = std::vector<VelmorScheduleItem>;

  // The reference files a new item names, by its kind.
  struct ReferenceFiles {
    std::string onlineBackupSet;        // file id 19
    std::string networkDriveBackupSet;  // file id 20
    std::string localBackupSet;         // file id 21
    std::string restoreSetSize;         // file id 83
  };

  ScheduleList(std::string archivePath, ReferenceFiles files, std::function<ScheduleAccount()> account,
               const NextRunCalculator& nextRun, ScheduleChangeClient& changes);

  // An item of this account and local user: its names, servers and SSL flag; the password stays empty.
  static VelmorScheduleItem newItem(const ScheduleAccount& account, VelmorScheduleItem::Time now);

  // Reads the archive again and replays the unsaved changes on it.
  const Entries& reload();
  // The list as last reloaded.
  const Entries& entries() const { return entries_; }
  // What the archive holds now, without the unsaved changes.
  Entries stored() const { return readArchive(archivePath_); }
  Items allItems() const { return ScheduleArchive::items(entries_); }
  // After a reload: the items whose owner key names the key's account and, after ": ", no user or this
  // local user.
  Items itemsForUser(std::string_view key);
  Items currentUserItems() { return itemsForUser(account_().ownerKey()); }
  // After a reload: the items whose account name (velmorUserName) is the key's account part.
  Items itemsForAccountName(std::string_view key);

  // The form applied to the list: the first schedule of the edited kind takes the form's values, or a new
  // item is made when there is none and the daily or start-immediately box is on; with both boxes off
  // every schedule of the kind leaves the list.
  void applyForm(const ScheduleFormState& form);
  // The first item of the user (restore: of schedule type 1; backup: of type 0 and the menu's kind) leaves
  // the list. type is 0 (backup) or 1 (restore); any other removes nothing.
  void removeOfType(std::string_view userKey, int type, int selectedTag);
  // As above by the form's mode, but a running item is never removed: in backup mode a running backup
  // item before the kind's item ends the search.
  void removeForUser(std::string_view userKey, bool restoreMode, int selectedTag);
  // The e-mail choice moved onto the first item of this user and kind whose choice differs.
  void applyEmailChoice(const ScheduleFormState& form);
  // A first schedule appended as it is.
  void append(const VelmorScheduleItem& item);

  bool hasUnsavedChanges() const { return !pending_.empty(); }
  // The unsaved changes are forgotten.
  void discardUnsaved();
  // The daemon makes the unsaved changes; they are dropped only when it did (why it did not: failureReason).
  bool save();
  // Why the last save or change written at once failed, for the person; empty after one that succeeded.
  const std::string& failureReason() const { return failureReason_; }

  // Written at once, each one change of its own (unsaved changes stay unsaved). The account's items of
  // this local user leave the archive; answers the running ones among them, which the caller stops.
  std::optional<Items> removeAllOfAccount(const std::string& account);
  // Every item of the account leaves the archive: of this local user, as a program may change only its
  // own user's items.
  bool removeAllOfAccountFromAllProfiles(const std::string& account);
  // After the backup set was split, each online item of this user gets a network-drive copy; nothing when
  // one exists already. Answers whether anything was written.
  bool addNetworkDriveCopies();
  // This user's items timed in 2020 get the year of now, keeping month, day and time of day (local time).
  // When any changed, the archive as it was is copied to setAside (a file of this user's, 0600) and the
  // corrected items are written; answers whether they were. An archive without such items is left as it is.
  bool correctYear2020(const std::string& setAside, VelmorScheduleItem::Time now,
                       const std::function<void(const std::string&)>& trace);

 private:
  using Change = std::function<void(Entries&)>;
  // Applies the change to the list and keeps it for the next save.
  void record(Change change);
  void applyFormTo(Entries& entries, const ScheduleFormState& form) const;
  void appendNewItem(Entries& entries, const ScheduleFormState& form) const;
  bool isOfEditedKind(const VelmorScheduleItem& item, const ScheduleFormState& form) const;
  // 0 online, 1 local, 2 network drive by the menu's tag.
  static std::uint32_t typeUnderEdit(int tag);
  bool belongsTo(const VelmorScheduleItem& item, std::string_view account) const;
  static Entries readArchive(const std::string& path);
  // One change through the daemon; its failure's reason is kept.
  bool change(const ScheduleChangeClient::Edit& edit);

  std::string archivePath_;
  ReferenceFiles files_;
  std::function<ScheduleAccount()> account_;
  const NextRunCalculator& nextRun_;
  ScheduleChangeClient& changes_;
  Entries entries_;
  std::vector<Change> pending_;
  std::string failureReason_;
};

}  // namespace velmor::app
