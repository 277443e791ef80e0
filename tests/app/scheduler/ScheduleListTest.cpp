// The schedule list: whose items are whose, the form applied to the list, new items, removals, the split
// of network-drive schedules, and saves that replay the person's changes on the archive as it is then.
#include <atomic>
#include <filesystem>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "platform/KeyedArchiver.h"
#include "tests/app/scheduler/SchedulerTestRig.h"

namespace velmor::app::schedtest {
namespace {

class ScheduleListTest : public SchedulerTest {
 protected:
  std::vector<std::string> owners(const std::vector<Item>& items) {
    std::vector<std::string> names;
    for (const auto& i : items) names.push_back(i.username() + "/" + std::to_string(i.backupType()));
    return names;
  }
};

using Names = std::vector<std::string>;

TEST_F(ScheduleListTest, ItemsBelongToTheAccountForThisLocalUser) {
  // The last item has no space after its colon and is not taken as alice's: the owner key is
  // matched exactly, as account, colon, space, local user.
  seed({item("bob@example.com"), item("bob@example.com: alice", 1), item("bob@example.com: carol"),
        item("other@example.com: alice"), item("bob@example.com:alice")});
  // An item named by the bare account counts as this user's too, next to the one with the local
  // user's name. Carol's item under the same account does not.
  EXPECT_EQ(owners(list_.currentUserItems()), (Names{"bob@example.com/0", "bob@example.com: alice/1"}));
  EXPECT_EQ(owners(list_.itemsForUser("bob@example.com")), owners(list_.currentUserItems()));
  EXPECT_EQ(owners(list_.itemsForUser("other@example.com: carol")), (Names{"other@example.com: alice/0"}))
      << "the key is cut to its account; the local user is always this one";

  // Without the storage service the owner key is built from loggedUserName, so the same local user
  // now sees the rsync-bob item and no longer the one under the e-mail address.
  account_.isStorageService = false;
  account_.loggedUserName = "rsync-bob";
  seed({item("rsync-bob: alice"), item("bob@example.com: alice")});
  EXPECT_EQ(owners(list_.currentUserItems()), (Names{"rsync-bob: alice/0"}));
}

TEST_F(ScheduleListTest, ByAccountNameTheItemsNamedForTheAccountOfAnyOwner) {
  // This item's owner key and its account name differ on purpose: only the name set below can make
  // the lookup for rsync-bob find it.
  Item named = item("bob@example.com: alice");
  named.setVelmorUserName("rsync-bob");
  // Carol's item must be found, since the local user plays no part in this lookup. The rsync-bobby
  // item must not be, which a mere prefix comparison would let through.
  seed({named, item("rsync-bob: carol"), item("rsync-bobby: alice")});
  EXPECT_EQ(owners(list_.itemsForAccountName("rsync-bob: zed")),
            (Names{"bob@example.com: alice/0", "rsync-bob: carol/0"}));
  EXPECT_TRUE(list_.itemsForAccountName("bob@example.com").empty()) << "the owner key does not count";
}

TEST_F(ScheduleListTest, FormAppliedToTheFirstScheduleOfTheKind) {
  struct Case {
    const char* name;
    bool daily, immediately;
    std::vector<int> days;
    std::optional<std::uint32_t> frequency;  // nullopt: the schedule goes
  };
  // All seven days are stored as a daily schedule, while six make a selection of days. Starting
  // immediately needs no days at all, and with both boxes off the schedule is removed.
  const Case cases[] = {
      {"seven days", true, false, {0, 1, 2, 3, 4, 5, 6}, Item::kDaily},
      {"six days", true, false, {1, 2, 3, 4, 5, 6}, Item::kSelectedDays},
      {"start immediately", false, true, {}, Item::kImmediate},
      {"both boxes off", false, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Item local = item("bob@example.com: alice", 1);
    local.setEmailids("keep@example.com");
    // A second local schedule, owned by the bare account name, is also a candidate for the form.
    // Its hourly frequency tells it apart from the changed one later.
    Item second = item("bob@example.com", 1);
    second.setFrequency(Item::kHourly);
    Item online = item("bob@example.com: alice", 0);
    seed({local, online, second});
    // Each case gets its own list, so unsaved edits from one case are not replayed on the archive
    // seeded for the next.
    ScheduleList list(archive_, files(), [this] { return account_; }, nextRun_, changes_);
    ScheduleFormState form = dailyForm();
    form.typeTag = 1;
    form.daily = c.daily;
    form.startImmediately = c.immediately;
    form.days = c.days;
    form.emails = "me@example.com";
    form.startTime = localTime(2027, 3, 10, 12, 0, 0);
    list.applyForm(form);

    const auto items = list.currentUserItems();
    std::vector<Item> locals;
    for (const auto& i : items)
      if (i.backupType() == 1) locals.push_back(i);
    if (!c.frequency) {
      EXPECT_TRUE(locals.empty()) << c.name << ": every local schedule leaves";
      // Three items were seeded and both local ones go, including the one under the bare account
      // name, which leaves the online schedule alone.
      EXPECT_EQ(items.size(), 1u) << c.name;
      continue;
    }
    ASSERT_EQ(locals.size(), 2u) << c.name;
    EXPECT_EQ(locals[0].frequency(), Item::kHourly) << c.name << ": a further candidate stays as it was";
    // The changed schedule moves to the end of the list. It was seeded first, yet it now comes
    // after the hourly one, so index 1 is the item the form was applied to.
    const Item& changed = locals[1];
    EXPECT_EQ(changed.frequency(), *c.frequency) << c.name;
    EXPECT_EQ(changed.emailids(), "me@example.com") << c.name;
    // The days are kept as given even where the frequency already says daily: the first case
    // stores 0 to 6 along with kDaily.
    EXPECT_EQ(changed.selectedDaysForSchedule(), std::vector<std::int64_t>(c.days.begin(), c.days.end())) << c.name;
    EXPECT_EQ(describe(changed.scheduleTime()), describe(localTime(2027, 3, 10, 12, 0))) << c.name;
    // The file still has the seeded order, so its first element is the local schedule with the old
    // address.
    EXPECT_TRUE(stored()[0].emailids() == "keep@example.com") << c.name << ": nothing written before a save";
  }
}

TEST_F(ScheduleListTest, NewScheduleReplacesThisLocalUsersScheduleOfTheKind) {
  seed({item("old@example.com: alice"), item("old@example.com: carol"), item("old@example.com: alice", 1),
        item("alice"), item("bob@example.com: alice", 3, 1)});
  list_.applyForm(dailyForm());
  // The reload reads the unchanged file again, so the new item and the two removals are there only
  // because the held edits are replayed.
  list_.reload();
  EXPECT_EQ(owners(list_.allItems()), (Names{"old@example.com: carol/0", "old@example.com: alice/1",
                                              "bob@example.com: alice/3", "bob@example.com: alice/0"}));
  // New schedules are appended, which is why the last item is the one just made.
  const Item made = list_.allItems().back();
  EXPECT_EQ(made.velmorUserName(), "bob@example.com");
  EXPECT_EQ(made.profileName(), "alice");
  EXPECT_EQ(made.frequency(), Item::kDaily);
  EXPECT_EQ(made.processReferenceFile(), files().onlineBackupSet);
  // The user name already contains an "@". The server is simply added behind another one, so this
  // field cannot be split at its first "@".
  EXPECT_EQ(made.userAtServer(), "bob@example.com@store.example.com");
  EXPECT_EQ(made.quotaServername(), "web.example.com");
  EXPECT_TRUE(made.isUseSSL());
  EXPECT_EQ(made.password(), "");
  EXPECT_EQ(describe(made.scheduleTime()), describe(localTime(2027, 3, 10, 21, 30)));

  ScheduleFormState restore = dailyForm();
  restore.restoreMode = true;
  seed({item("bob@example.com: alice", 0), item("old@example.com: alice", 0)});
  list_.applyForm(restore);
  // The second call finds the restore schedule made by the first and changes that one: two seeded
  // items plus one restore item make three.
  list_.applyForm(restore);
  const auto items = list_.currentUserItems();
  ASSERT_EQ(list_.allItems().size(), 3u) << "a restore schedule removes nothing, and a second one is never made";
  // A restore schedule has backup type 3 and schedule type 1, and it points at the restore set's
  // size file, not at a backup set.
  EXPECT_EQ(items.back().backupType(), 3u);
  EXPECT_EQ(items.back().scheduleType(), 1u);
  EXPECT_EQ(items.back().processReferenceFile(), files().restoreSetSize);
}

TEST_F(ScheduleListTest, SaveReplaysTheEditsOnWhatOthersChangedMeanwhile) {
  Item mine = item("bob@example.com: alice");
  Item theirs = item("carol@example.com: carol");
  seed({mine, theirs});
  // Something this build does not know passes through.
  ASSERT_TRUE(platform::KeyedArchiver::update(archive_, ScheduleArchive::kRootKey, [](platform::PlistArray& a) {
    a.emplace_back(platform::PlistArray{platform::PlistValue("older")});
  }));
  list_.reload();
  ScheduleFormState form = dailyForm();
  form.days = {1, 3};
  list_.applyForm(form);
  // Another program between the reload and the save.
  ASSERT_TRUE(ScheduleArchive::update(archive_, [](ScheduleArchive::Entries& entries) {
    // Entries that are not schedules have no item, such as the "older" element added above, so the
    // item must be tested before it is read.
    for (auto& e : entries)
      if (e.item && e.item->username() == "carol@example.com: carol") e.item->setStatus(Item::kInProgress);
    entries.push_back(ScheduleArchive::Entry::of(item("dave@example.com: dave", 1)));
  }));
  // The list last read the file before the other program's change. Writing its own copy back would
  // lose carol's new status and dave's schedule, so the save must apply just the edit to the
  // archive as it is now.
  ASSERT_TRUE(list_.save()) << list_.failureReason();
  EXPECT_FALSE(list_.hasUnsavedChanges());

  const auto items = stored();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].status(), Item::kInProgress);
  EXPECT_EQ(items[1].username(), "dave@example.com: dave");
  // The edited schedule was first in the file and is now last, after dave's: a replayed edit moves
  // its item to the end, as it does in the list.
  EXPECT_EQ(items[2].frequency(), Item::kSelectedDays);
  EXPECT_EQ(items[2].selectedDaysForSchedule(), (std::vector<std::int64_t>{1, 3}));
  const auto raw = platform::KeyedArchiver::readArray(archive_, ScheduleArchive::kRootKey);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->size(), 4u) << "the element that is no item is kept";
}

TEST_F(ScheduleListTest, ReadersNeverSeeTheArchiveMissingDuringSaves) {
  seed({item("bob@example.com: alice")});
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, reads{0};
  std::thread reader([&] {
    while (!done) {
      const auto entries = ScheduleArchive::read(archive_);
      // An unreadable archive and an empty one both count as missing. The single schedule is
      // changed in each round and never removed, so no moment exists at which an empty archive
      // would be right.
      if (!entries || entries->empty()) ++missing;
      ++reads;
    }
  });
  ScheduleFormState form = dailyForm();
  for (int i = 0; i < 40; ++i) {
    // The day differs from the one before in each round (0 to 6, then 0 again), so each save has a
    // real change to write while the reader is busy.
    form.days = {i % 7};
    list_.applyForm(form);
    ASSERT_TRUE(list_.save());
  }
  // The flag must be set before the join, since the reader leaves its loop only when it sees it.
  done = true;
  reader.join();
  EXPECT_EQ(missing, 0) << "of " << reads << " reads";
}

TEST_F(ScheduleListTest, RemovalsSurviveReloadsUntilTheSave) {
  Item running = item("bob@example.com: alice");
  running.setStatus(Item::kInProgress);
  seed({item("bob@example.com: alice", 1), running, item("bob@example.com: alice", 2),
        item("bob@example.com: alice", 3, 1)});

  // The local schedule is listed before the running backup, so the search reaches it and removes
  // it. The order of the seeded items matters for this and for the next removal.
  list_.removeForUser(account_.ownerKey(), false, 1);
  list_.reload();  // as the panel's timer does
  EXPECT_EQ(owners(list_.currentUserItems()),
            (Names{"bob@example.com: alice/0", "bob@example.com: alice/2", "bob@example.com: alice/3"}));
  list_.removeForUser(account_.ownerKey(), false, 2);
  EXPECT_EQ(list_.currentUserItems().size(), 3u) << "a running backup before the kind's item ends the search";
  // The second argument is the schedule type and the third the backup type. For restores (type 1)
  // the backup type does not count, since 0 still removes the item of type 3. The unknown type 7
  // removes nothing, and the running online backup is left.
  list_.removeOfType(account_.ownerKey(), 0, 2);
  list_.removeOfType(account_.ownerKey(), 1, 0);
  list_.removeOfType(account_.ownerKey(), 7, 0);
  EXPECT_EQ(owners(list_.currentUserItems()), (Names{"bob@example.com: alice/0"}));
  EXPECT_EQ(stored().size(), 4u) << "nothing written before the save";
  ASSERT_TRUE(list_.save());
  EXPECT_EQ(owners(stored()), (Names{"bob@example.com: alice/0"}));
}

TEST_F(ScheduleListTest, RestoreRemovalKeepsARunningRestore) {
  Item restore = item("bob@example.com: alice", 3, 1);
  restore.setStatus(Item::kInProgress);
  seed({restore});
  // The restore flag alone selects the item here: backup type 0 is passed although the restore is
  // of type 3. Its running state then keeps it in the list.
  list_.removeForUser(account_.ownerKey(), true, 0);
  EXPECT_EQ(list_.currentUserItems().size(), 1u);
}

TEST_F(ScheduleListTest, RemovingAllOfAnAccountAnswersTheRunningOnes) {
  Item running = item("bob@example.com: alice", 1);
  running.setStatus(Item::kInProgress);
  seed({item("bob@example.com"), running, item("bob@example.com: carol"), item("other@example.com: alice")});
  list_.applyForm(dailyForm());  // unsaved; stays unsaved
  // This goes to the archive at once, without save(). Running schedules are removed as well and
  // handed back, so that the caller can stop them; the idle one under the bare account name is
  // removed but not returned.
  const auto stopped = list_.removeAllOfAccount("bob@example.com");
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->size(), 1u);
  EXPECT_EQ((*stopped)[0].backupType(), 1u);
  EXPECT_EQ(owners(stored()), (Names{"bob@example.com: carol/0", "other@example.com: alice/0"}));
  // The form's edit belongs to the list and was neither written nor dropped by the direct removal.
  EXPECT_TRUE(list_.hasUnsavedChanges());

  // The daemon lets a program change its own user's items only: carol's stays.
  seed({item("bob@example.com: alice"), item("bob@example.com: carol"), item("other@example.com: alice")});
  ASSERT_TRUE(list_.removeAllOfAccountFromAllProfiles("bob@example.com"));
  EXPECT_EQ(owners(stored()), (Names{"bob@example.com: carol/0", "other@example.com: alice/0"}));
}

TEST_F(ScheduleListTest, NetworkDriveCopiesAfterTheBackupSetSplit) {
  Item online = item("bob@example.com: alice");
  online.setFrequency(Item::kSelectedDays);
  online.setSelectedDaysForSchedule(std::vector<std::int64_t>{2, 4});
  online.setStatus(Item::kCompleted);
  // Only this user's online schedule is a source for copies: the local one and the other account's
  // online one add nothing, so three items become four.
  seed({online, item("bob@example.com: alice", 1), item("other@example.com: alice")});
  ASSERT_TRUE(list_.addNetworkDriveCopies());
  auto items = stored();
  ASSERT_EQ(items.size(), 4u);
  // The copy differs from its source in kind and backup set file. Days, status and time are
  // carried over.
  EXPECT_EQ(items[3].backupType(), 2u);
  EXPECT_EQ(items[3].processReferenceFile(), files().networkDriveBackupSet);
  EXPECT_EQ(items[3].selectedDaysForSchedule(), online.selectedDaysForSchedule());
  EXPECT_EQ(items[3].status(), Item::kCompleted);
  EXPECT_EQ(items[3].scheduleTime(), online.scheduleTime());
  EXPECT_FALSE(list_.addNetworkDriveCopies()) << "a network-drive schedule exists now";
  EXPECT_EQ(stored().size(), 4u);
}

TEST_F(ScheduleListTest, YearCorrectionMoves2020ItemsToThisYearAndSetsTheOldArchiveAside) {
  Item old = item("bob@example.com: alice");
  // 5 November 2020 was a Thursday and the same date in 2027 is a Friday. Only the year is
  // replaced, so the weekday of the stored time shifts while the selected days must not.
  old.setScheduleTime(localTime(2020, 11, 5, 21, 30, 15));
  old.setFrequency(Item::kSelectedDays);
  old.setSelectedDaysForSchedule(std::vector<std::int64_t>{1, 3});
  old.setNotifyMe(2);
  const Item current = item("other@example.com: carol");
  seed({old, current});
  const std::string aside = dir_.file("TempSchedulerSettings.plist");
  std::vector<std::string> traces;
  const auto trace = [&](const std::string& line) { traces.push_back(line); };

  // The target year comes from the time passed in, not from the system clock, which keeps the
  // expected date fixed.
  ASSERT_TRUE(list_.correctYear2020(aside, localTime(2027, 3, 10, 10, 0), trace));
  const auto items = stored();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(describe(items[0].scheduleTime()), "2027-11-05 21:30:15 Fri");
  EXPECT_EQ(items[0].selectedDaysForSchedule(), old.selectedDaysForSchedule()) << "the days stay";
  EXPECT_EQ(items[0].notifyMe(), 2);
  EXPECT_EQ(items[1].scheduleTime(), current.scheduleTime());
  // The file set aside holds the archive as it was before the correction, with the 2020 date still
  // in it.
  const auto before = ScheduleArchive::read(aside);
  ASSERT_TRUE(before);
  EXPECT_EQ(ScheduleArchive::items(*before)[0].scheduleTime(), old.scheduleTime());
  EXPECT_EQ(traces, std::vector<std::string>{"Rewriting scheduler Plist due to year change"});

  // The first run's copy has to go, or the check below could not tell whether the second run wrote
  // one.
  std::filesystem::remove(aside);
  EXPECT_FALSE(list_.correctYear2020(aside, localTime(2027, 3, 10, 10, 0), trace));
  EXPECT_FALSE(testsupport::TempDir::exists(aside)) << "nothing to correct, nothing set aside";
  EXPECT_EQ(traces.size(), 1u);
}

TEST_F(ScheduleListTest, AFailedSaveKeepsTheEditsAndSaysWhy) {
  // The daemon cannot be reached, then it cannot write (its folder is missing).
  daemonUp_ = false;
  list_.applyForm(dailyForm());
  EXPECT_FALSE(list_.save());
  EXPECT_EQ(list_.failureReason(), ScheduleChangeClient::kNotConnected);
  EXPECT_TRUE(list_.hasUnsavedChanges());
  // The failed save leaves the new schedule visible in the list although the file holds nothing.
  EXPECT_EQ(list_.currentUserItems().size(), 1u);
  EXPECT_TRUE(list_.stored().empty());

  const std::string missing = dir_.file("missing/folder/archive.plist");
  testsupport::ScheduleChangeStandIn daemon{missing, "alice"};
  // The client's send function must hand the answer to the client itself, which does not exist yet
  // while its arguments are built. The pointer is captured by reference and filled in below,
  // before the first save sends anything.
  ScheduleChangeClient* to = nullptr;
  ScheduleChangeClient changes({missing, "alice", [&](const nlohmann::json& message) {
                                  // The answer arrives while the send is still under way.
                                  // Returning true says that the message went out, so the failure
                                  // must come from the daemon's answer and not from the link.
                                  if (const auto answer = daemon.answer(message)) to->answered(*answer);
                                  return true;
                                }});
  to = &changes;
  ScheduleList list(missing, files(), [this] { return account_; }, nextRun_, changes);
  list.applyForm(dailyForm());
  EXPECT_FALSE(list.save());
  EXPECT_FALSE(list.failureReason().empty());
  EXPECT_TRUE(list.hasUnsavedChanges());
  // Once the daemon is back, the kept edits are saved.
  daemonUp_ = true;
  // This is the first list again, whose edit has waited since the failed save. Success also clears
  // the reason left by that failure.
  ASSERT_TRUE(list_.save()) << list_.failureReason();
  EXPECT_TRUE(list_.failureReason().empty());
  EXPECT_EQ(stored().size(), 1u);
}

TEST_F(ScheduleListTest, EditsThatAreDroppedNeverReachTheArchive) {
  seed({item("bob@example.com: alice", 0)});
  ScheduleFormState form = dailyForm();
  form.days = {2};
  list_.applyForm(form);
  EXPECT_EQ(list_.currentUserItems()[0].frequency(), Item::kSelectedDays);
  list_.discardUnsaved();
  EXPECT_FALSE(list_.hasUnsavedChanges());
  EXPECT_EQ(list_.currentUserItems()[0].frequency(), Item::kDaily);
  ASSERT_TRUE(list_.save());
  // A save without held edits succeeds without sending the daemon a request.
  EXPECT_TRUE(daemon_.requests.empty()) << "nothing to save";
  EXPECT_EQ(stored()[0].frequency(), Item::kDaily);
}

TEST_F(ScheduleListTest, EmailChoiceMovesOntoTheFirstItemOfTheKind) {
  Item stale = item("bob@example.com: alice", 1);
  seed({item("bob@example.com: alice", 0), stale});
  ScheduleFormState form = dailyForm();
  form.typeTag = 1;
  form.emailOn = true;
  form.emails = "a@example.com";
  form.notifyTag = 1;
  // Only the e-mail settings of the first schedule of the form's kind change. The online schedule
  // listed before it has another kind and keeps its notification off.
  list_.applyEmailChoice(form);
  const auto items = list_.currentUserItems();
  EXPECT_FALSE(items[0].sendEmailNotification());
  EXPECT_TRUE(items[1].sendEmailNotification());
  EXPECT_EQ(items[1].emailids(), "a@example.com");
  EXPECT_EQ(items[1].notifyMe(), 1);
}

}  // namespace
}  // namespace velmor::app::schedtest
