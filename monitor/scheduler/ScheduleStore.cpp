/*
 * Funnels every edit of the schedule archive through one path: a public method hands change() a
 * lambda that edits the entries it is given and answers whether there is anything to write.
 * change() passes it to the ScheduleChangeClient, reloads the shown list from the archive whatever
 * came of it, and then tells the session bus and the daemon. Items are searched again by content
 * inside the lambda, because a row of the shown list need not be the entry's index in the archive.
 * Except for the read of the whole archive, queries are answered from that list and are only as
 * fresh as its last reload.
 */
#include "monitor/scheduler/ScheduleStore.h"

#include <algorithm>
#include <utility>

#include "common/foundation/ClientLinkMessage.h"
#include "common/foundation/DKScheduleItem.h"
#include "common/foundation/NextRunCalculator.h"

namespace velmor::monitor {
namespace {

// The same job: owner label, kind and backup type.
bool sameJob(const VelmorScheduleItem& a, const VelmorScheduleItem& b) {
  return a.username() == b.username() && a.scheduleType() == b.scheduleType() && a.backupType() == b.backupType();
}

// The entry as the window lists it: a schedule item, or an older item read into the shared fields.
std::optional<VelmorScheduleItem> listed(const ScheduleArchive::Entry& entry) {
  if (entry.item) return entry.item;
  // An entry that neither reading understands gives nullopt. Callers skip it, so it is not shown
  // and not matched, yet it stays in the archive.
  if (const auto older = DKScheduleItem::fromArchive(entry.raw)) return older->toScheduleItem();
  return std::nullopt;
}

// Skipped entries leave no gap: with entries A, an unreadable one and B, item B is row 1 here but
// index 2 in the archive. Rows of the list must therefore not be used as archive indexes.
std::vector<VelmorScheduleItem> listedItems(const ScheduleArchive::Entries& entries) {
  std::vector<VelmorScheduleItem> out;
  for (const auto& entry : entries)
    if (auto item = listed(entry)) out.push_back(std::move(*item));
  return out;
}

// The index of the entry listed as item (same archived fields).
std::optional<std::size_t> findListed(const ScheduleArchive::Entries& entries, const VelmorScheduleItem& item) {
  // The first match wins, so of two entries with the same archived fields only the earlier one is
  // found; a second search after its removal finds the other.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (const auto candidate = listed(entries[i]); candidate && candidate->sameArchivedFields(item)) return i;
  return std::nullopt;
}

// Older items keep no password in the shared file.
void dropOlderPasswords(ScheduleArchive::Entries& entries) {
  // Only entries without a schedule item are rewritten. The isElement() test comes first because
  // the result of asDict() is dereferenced.
  for (auto& entry : entries)
    if (!entry.item && DKScheduleItem::isElement(entry.raw))
      entry.raw = platform::PlistValue(DKScheduleItem::carried(*entry.raw.asDict()));
}

}  // namespace

// options_ is built before changes_, which reads it; the declaration order in the class has to
// stay that way. The lambda captures this, so the store must stay at one address while changes_
// can call it. Without a sendData it reports the message as not sent.
ScheduleStore::ScheduleStore(Options options)
    : options_(std::move(options)),
      changes_(ScheduleChangeClient::Options{
          options_.archivePath, options_.consoleUser,
          [this](const nlohmann::json& message) { return options_.sendData && options_.sendData(message, 0); },
          options_.waitWhile, options_.answerTimeout}) {
  // This runs listChanged from inside the constructor, so that callback can arrive before the
  // owner holds the finished store.
  velmorInitializeSchedulerSettings();
}

void ScheduleStore::trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

std::optional<std::vector<ScheduleStore::Item>> ScheduleStore::velmorSchedulerDetailsForAllUsers() const {
  const auto entries = ScheduleArchive::read(options_.archivePath);
  if (!entries) return std::nullopt;
  return listedItems(*entries);
}

std::vector<ScheduleStore::Item> ScheduleStore::velmorSchedulerDetailsForUser(const std::string& label) const {
  std::vector<Item> out;
  for (const Item& item : list_)
    if (item.username() == label) out.push_back(item);
  return out;
}

void ScheduleStore::setList(std::vector<Item> items) {
  list_ = std::move(items);
  if (options_.listChanged) options_.listChanged();
}

void ScheduleStore::velmorInitializeSchedulerSettings() {
  // A missing or unreadable archive empties the list instead of leaving the former rows on show.
  setList(velmorSchedulerDetailsForAllUsers().value_or(std::vector<Item>{}));
}

bool ScheduleStore::isItemCompleted(const Item& item) const {
  // The first listed item that agrees in job, frequency and start time decides; later ones are not
  // looked at.
  for (const Item& listed : list_)
    if (sameJob(listed, item) && listed.frequency() == item.frequency() && listed.scheduleTime() == item.scheduleTime())
      return listed.status() == Item::kCompleted;
  // An item that is not listed counts as completed, so a job removed meanwhile does not look
  // unfinished.
  return true;
}

void ScheduleStore::updateScheduler() const {
  if (!options_.sendData) return;
  // A failed send is traced and the loop goes on, so the local message is tried even when the
  // online one did not go out.
  for (const char* kind : {"online", "local"}) {
    const auto message = ClientLinkMessage::make(
        "RemoteManage", {{"Profile", options_.consoleUser}, {"ChannelType", "Scheduler"}, {"BackupType", kind}});
    if (!options_.sendData(message, 0)) trace(std::string("The scheduler message (") + kind + ") was not sent");
  }
}

// There are three outcomes: saved, failed, and nothing to write because edit answered false. Only
// a save leads to true and to the notices; only a failure sets a reason and reaches refused.
bool ScheduleStore::change(const std::function<bool(ScheduleArchive::Entries&)>& edit, const std::string& what,
                           int posts, bool postsFirst, bool announced) {
  const auto outcome = changes_.change([&](ScheduleArchive::Entries& entries) {
    if (!edit(entries)) return false;
    // This is done for each edit that goes ahead, so adding one job also cleans older entries that
    // have nothing to do with it.
    dropOlderPasswords(entries);
    return true;
  });
  // An edit that found nothing to write is no failure and clears the reason of an earlier one.
  failureReason_ = outcome.failed() ? outcome.reason : std::string();
  // The list shows what the archive holds, whatever became of the change.
  velmorInitializeSchedulerSettings();
  if (!outcome.saved()) {
    if (outcome.failed()) {
      trace("The schedules were not written (" + what + "): " + outcome.reason);
      if (announced && options_.refused) options_.refused(outcome.reason);
    }
    return false;
  }
  // A silent change ends here: the list is reloaded, but neither the bus nor the daemon hears of
  // it.
  if (!announced) return true;
  auto announce = [&] {
    for (int i = 0; i < posts; ++i)
      if (options_.post) options_.post("updateSchedularUI");
  };
  if (postsFirst) announce();
  updateScheduler();
  if (!postsFirst) announce();
  return true;
}

bool ScheduleStore::velmoraddSchedulerDetails(const Item& item) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        // The item goes to the end without a search for an equal one, so adding the same item
        // twice gives two entries.
        entries.push_back(ScheduleArchive::Entry::of(item));
        return true;
      },
      "add");
}

bool ScheduleStore::velmorDeleteSchedulerDeatils(const Item& item) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        const auto at = findListed(entries, item);
        if (!at) {
          trace("The schedule of " + item.username() + " was changed or removed elsewhere; left as it is");
          return false;
        }
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
        return true;
      },
      "delete");
}

bool ScheduleStore::velmorDeleteSchedulerDeatilsAtIndices(const std::vector<std::size_t>& rows) {
  // The rows are turned into item copies before change() starts, because it replaces list_ and the
  // archive may be ordered differently by then. Rows past the end are ignored.
  std::vector<Item> gone;
  for (const std::size_t row : rows)
    if (row < list_.size()) gone.push_back(list_[row]);
  return change(
      [&](ScheduleArchive::Entries& entries) {
        bool any = false;
        for (const Item& item : gone) {
          // Each item is searched anew because an erase moves the later entries down: once index 1
          // is gone, the entry that was at 2 is at 1.
          if (const auto at = findListed(entries, item)) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
            any = true;
          } else {
            trace("The schedule of " + item.username() + " was changed or removed elsewhere; left as it is");
          }
        }
        // One item found is enough to write; those not found are only traced.
        return any;
      },
      "delete", 2, false);
}

bool ScheduleStore::velmorUpdateSchedule(const Item& item, const Item& edited) {
  bool found = false;
  const bool written = change(
      [&](ScheduleArchive::Entries& entries) {
        for (auto& entry : entries) {
          const auto candidate = listed(entry);
          if (!candidate) continue;
          const Item& stored = *candidate;
          // An immediate item must equal edited in full, since the job fields compared below could
          // fit several immediate entries.
          if (edited.frequency() == Item::kImmediate && !stored.isEqualToScheduleItem(edited)) continue;
          // The owner label is compared with item, the replacement, while kind, backup type and
          // the remaining comparison use edited, the earlier form.
          if (stored.username() != item.username() || stored.scheduleType() != edited.scheduleType() ||
              stored.backupType() != edited.backupType() || !stored.compareScheduleItems(edited))
            continue;
          entry.item = item;
          found = true;
          break;
        }
        return found;
      },
      "update");
  if (!found) trace("The edited schedule of " + item.username() + " was changed or removed elsewhere; not updated");
  return written;
}

bool ScheduleStore::removeSchduleJobsForUser(const std::string& label, int type, int backupType) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
          const auto candidate = listed(*it);
          if (!candidate || candidate->username() != label) continue;
          // The backup type counts for type 0 only, and a type other than 0 or 1 matches nothing.
          // For example type 0 with backup type 1 passes over a restore and an online backup of
          // the same label.
          const bool match = (type == 1 && candidate->scheduleType() == 1) ||
                             (type == 0 && candidate->scheduleType() == 0 &&
                              candidate->backupType() == static_cast<std::uint32_t>(backupType));
          if (!match) continue;
          // The erase makes the iterator invalid, so the loop has to end right after it.
          entries.erase(it);
          break;
        }
        return true;
      },
      "remove");
}

bool ScheduleStore::deleteExistingJobOnEditingOnce(const std::string& account) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        std::erase_if(entries, [&](const ScheduleArchive::Entry& entry) {
          const auto candidate = listed(entry);
          return candidate && candidate->frequency() == Item::kImmediate && candidate->velmorUserName() == account;
        });
        return true;
      },
      "once items");
}

bool ScheduleStore::replaceImmediateItems(const std::string& account, const Item& item) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        // Removal and addition share one edit, so the archive is not written with the old items
        // gone and the new one still absent.
        std::erase_if(entries, [&](const ScheduleArchive::Entry& entry) {
          const auto candidate = listed(entry);
          return candidate && candidate->frequency() == Item::kImmediate && candidate->velmorUserName() == account;
        });
        entries.push_back(ScheduleArchive::Entry::of(item));
        return true;
      },
      "once items replaced");
}

bool ScheduleStore::setStatus(const Item& item, std::uint32_t status) {
  return change(
      [&](ScheduleArchive::Entries& entries) {
        const auto at = ScheduleArchive::find(entries, item);
        if (!at) return false;
        // Older entries have no item to dereference, so the index must belong to an entry that
        // holds one.
        entries[*at].item->setStatus(status);
        return true;
      },
      "status", 0, true, false);
}

bool ScheduleStore::checkExistanceOfOnceForSameUser(const Item& item) {
  // A repeating item returns before change(), so the archive, the list and the failure reason stay
  // untouched.
  if (item.frequency() != Item::kImmediate) return false;
  bool merged = false;
  const bool written = change(
      [&](ScheduleArchive::Entries& entries) {
        merged = NextRunCalculator::mergeImmediateItems(entries, item.velmorUserName());
        return merged;
      },
      "merge");
  return written;
}

}  // namespace velmor::monitor
