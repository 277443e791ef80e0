// The monitor's schedule store: its path table, the tray's status questions, and its archive changes:
// one locked update aimed at one item, the notices after it, and what other programs wrote kept.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <functional>

#include "common/foundation/DKScheduleItem.h"
#include "monitor/scheduler/VelmorSchedulerController.h"
#include "platform/DispatchQueue.h"
#include "tests/support/MainQueuePump.h"
#include "tests/monitor/scheduler/SchedulerRig.h"

namespace velmor::monitor::schedtest {
namespace {

using platform::PlistArray;
using platform::PlistDict;
using platform::PlistValue;

// Adds nothing to the shared fixture; the separate type gives these tests a suite name of their
// own.
class ScheduleStoreTest : public SchedulerTest {};

TEST_F(ScheduleStoreTest, PathTableGivesItsKeysInTheirFormsAndNothingForOtherNumbers) {
  // Set before the table is built, which takes its paths from these values. The home sign has to
  // be expanded, hence the check further down for a leading slash.
  values_["SessionLogsFolderPath"] = "~/logs";
  const SchedulerPathTable table = paths();
  EXPECT_EQ(table.pathForApplicationFile(34), archive());
  EXPECT_EQ(table.pathForApplicationFile(4), stateFile());
  // The first placeholder is filled with the home folder, while the one for the account has to
  // stay for whoever opens the file of a particular account.
  EXPECT_EQ(table.pathForApplicationFile(15), home() + "/sets/%@/BackupSet.plist") << "one placeholder stays";
  EXPECT_EQ(table.pathForApplicationFile(3).front(), '/') << "standardized";
  EXPECT_EQ(table.pathForApplicationFile(0), "") << "a key the resource does not hold";
  // Numbers without a path, a negative one included, are answered with an empty string and not
  // with an error.
  for (int id : {1, 10, 12, 13, 27, 28, 29, 30, 31, 32, 33, 35, 36, 40, -1})
    EXPECT_EQ(table.pathForApplicationFile(id), "") << id;
}

TEST_F(ScheduleStoreTest, AMissingArchiveReadsAsNoneAndTheListAsEmpty) {
  auto owned = makeStore();
  std::filesystem::remove(archive());
  // A missing archive is told apart from an empty one here, while the store's own list is simply
  // empty in both cases.
  EXPECT_FALSE(owned->velmorSchedulerDetailsForAllUsers());
  owned->velmorInitializeSchedulerSettings();
  EXPECT_TRUE(owned->configuredSchedules().empty());
}

// The tray's questions about one account go by the owner label "account: local user": the next job is the
// earliest of the label's items (the later one in the archive among equal times), and a job of the
// account runs only when an item of that label runs. Items of another local user, or with the bare
// account name, are not the label's.
TEST_F(ScheduleStoreTest, TheTraysQuestionsAboutAnAccountGoByItsOwnerLabel) {
  // The controller gets the archive's path and the local user, with the remaining options left
  // null. One object serves the whole test, because its answers follow each new archive that is
  // written.
  VelmorSchedulerController scheduler(VelmorSchedulerController::Options{{archive(), "alice", nullptr, nullptr, nullptr, nullptr}});
  EXPECT_FALSE(scheduler.getNextScheduleForUser("ann@example.com")) << "no archive";
  // Takes the item by value, so the caller's item stays as it was, and moves it to the given hour
  // of one fixed day.
  auto at = [](Item made, int hour, std::uint32_t backupType = 0) {
    made.setScheduleTime(localTime(2027, 3, 10, hour, 0));
    made.setBackupType(backupType);
    return made;
  };
  // At 06:00 this is the earliest item of all, so it would win if the bare account name were
  // accepted as a label.
  Item bare = at(item("ann@example.com"), 6);
  bare.setUsername("ann@example.com");
  // Dropping bob's item at 07:00 and the bare one at 06:00 leaves 10:00, 08:00, 09:00 and 08:00.
  // The earliest hour occurs twice, and the backup types 1 and 2 tell which of the two was chosen.
  writeArchive({at(item("ann@example.com"), 10), at(item("ann@example.com", "bob"), 7), bare,
                at(item("ann@example.com"), 8, 1), at(item("ann@example.com"), 9), at(item("ann@example.com"), 8, 2)});
  const auto next = scheduler.getNextScheduleForUser("ann@example.com");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->scheduleTime(), localTime(2027, 3, 10, 8, 0));
  EXPECT_EQ(next->backupType(), 2u) << "the later of the two at 08:00";
  // Bob appears above as a local user of ann's account, not as an account, so there is nothing for
  // this name.
  EXPECT_FALSE(scheduler.getNextScheduleForUser("bob@example.com"));
  EXPECT_FALSE(scheduler.isScheduleBackupInProgressForUser("ann@example.com: alice"));

  Item running = item("ann@example.com", "alice", 0, Item::kDaily, Item::kInProgress);
  writeArchive({item("ann@example.com", "bob", 0, Item::kDaily, Item::kInProgress)});
  EXPECT_FALSE(scheduler.isScheduleBackupInProgressForUser("ann@example.com: alice")) << "another local user's job";
  writeArchive({item("ann@example.com"), running});
  EXPECT_TRUE(scheduler.isScheduleBackupInProgressForUser("ann@example.com: alice"));
  EXPECT_FALSE(scheduler.isScheduleBackupInProgressForUser("ann@example.com")) << "the bare account is no label";

  // The job the tray follows (its progress and its stop name it): this local user's first running item,
  // by the item's account as the daemon names the job; its kind; kept while other items wait, forgotten
  // once the archive is empty.
  ASSERT_TRUE(scheduler.isScheduleBackupInProgress());
  // Read after asking whether a backup is running, as that question is what brings the followed
  // job up to date. The name is the account alone, without the local user from the label.
  EXPECT_EQ(scheduler.currentscheduleuser(), "ann@example.com");
  EXPECT_EQ(scheduler.scheduleOperationType(), 0);
  Item restore = item("zts@example.com", "alice", 0, Item::kDaily, Item::kInProgress);
  restore.setScheduleType(1);
  // Bob's item comes first and must be skipped. Of alice's two running items the restore stands
  // before the other, so it becomes the followed job, with kind 1.
  writeArchive({item("ann@example.com", "bob", 0, Item::kDaily, Item::kInProgress), restore, running});
  ASSERT_TRUE(scheduler.isScheduleBackupInProgress());
  EXPECT_EQ(scheduler.currentscheduleuser(), "zts@example.com") << "another local user's job is not followed";
  EXPECT_EQ(scheduler.scheduleOperationType(), 1);
  ASSERT_TRUE(scheduler.getRunningSchedule());
  EXPECT_EQ(scheduler.getRunningSchedule()->scheduleType(), 1u);
  writeArchive({item("ann@example.com")});
  EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
  // The archive no longer holds this account, so the name can just come from what the controller
  // remembered.
  EXPECT_EQ(scheduler.currentscheduleuser(), "zts@example.com");
  writeArchive({});
  EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
  EXPECT_EQ(scheduler.currentscheduleuser(), "");
}

// Pins the order of notices, which differs between paths: adding and removing by user post first
// and then send, while deleting by index sends first and then posts twice.
TEST_F(ScheduleStoreTest, EveryWriteIsAnnouncedOnceThenTheDaemonHearsOnlineThenLocal) {
  writeArchive({item("bob@example.com"), item("bob@example.com", "alice", 1)});
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  const std::vector<std::string> write = {"post updateSchedularUI", "send online tag 0", "send local tag 0"};
  ASSERT_TRUE(store.velmoraddSchedulerDetails(item("carol@example.com")));
  EXPECT_EQ(events, write);
  // The first message is the online one. The profile it names is the local user, not the account
  // whose item was added.
  EXPECT_EQ(sent[0]["type"], "RemoteManage");
  EXPECT_EQ(sent[0]["data"], (nlohmann::json{{"Profile", "alice"}, {"ChannelType", "Scheduler"}, {"BackupType", "online"}}));
  EXPECT_EQ(store.configuredSchedules().size(), 3u) << "the list is what was written";

  events.clear();
  // Carol's item was appended to the two existing ones, so it has index 2.
  ASSERT_TRUE(store.velmorDeleteSchedulerDeatilsAtIndices({2}));
  EXPECT_EQ(events, (std::vector<std::string>{"send online tag 0", "send local tag 0", "post updateSchedularUI",
                                              "post updateSchedularUI"}))
      << "the delete path: the messages, then two notices";
  EXPECT_EQ(archived().size(), 2u);

  events.clear();
  ASSERT_TRUE(store.removeSchduleJobsForUser("nobody: alice", 0, 0));
  EXPECT_EQ(events, write) << "a removal writes and announces even when nothing matched";
}

// Puts elements the store cannot read among ordinary items, runs five kinds of change over them,
// and then looks at the raw archive instead of the store's list.
TEST_F(ScheduleStoreTest, ForeignEntriesAndUnknownKeysSurviveEveryChange) {
  Item online = item("bob@example.com");
  Item local = item("bob@example.com", "alice", 1);
  Item once = item("bob@example.com", "alice", 0, Item::kImmediate);
  // Two immediate items of one user that differ in time alone; the merge further down has to leave
  // one.
  Item later = once;
  later.setScheduleTime(localTime(2027, 3, 10, 20, 5));
  // The stored form gets two additional keys. The first can be read back through the item, the
  // second exists in the raw dictionary alone, so both ways of losing data are covered.
  PlistDict withExtra = online.toArchive();
  withExtra["scheduleBackupWillRestart"] = PlistValue(true);
  withExtra["keyOfALaterBuild"] = PlistValue(std::string("kept"));
  const PlistValue nested(PlistArray{PlistValue(std::string("inner"))});
  const PlistValue foreign(PlistDict{{"class", PlistValue(std::string("SomethingElse"))}, {"x", PlistValue(1)}});
  // Six entries, of which four are readable: the nested array is at position 0 and the foreign
  // element at 3. An index in the store's list is therefore not a position in the archive, and
  // list index 0 is archive entry 1.
  ScheduleArchive::Entries entries{{nested, std::nullopt},
                                   {PlistValue(withExtra), Item::fromArchive(PlistValue(withExtra))},
                                   ScheduleArchive::Entry::of(local),
                                   {foreign, std::nullopt},
                                   ScheduleArchive::Entry::of(once),
                                   ScheduleArchive::Entry::of(later)};
  ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  EXPECT_EQ(store.configuredSchedules().size(), 4u) << "readers pass over the array and the foreign element";

  const Item opened = store.configuredSchedules().at(0);
  Item edited = opened;
  edited.setFrequency(Item::kMonthly);
  // The second argument is the item as it was when opened. It identifies which stored item to
  // change, so it has to be a copy taken before the edit.
  ASSERT_TRUE(store.velmorUpdateSchedule(edited, opened));
  ASSERT_TRUE(store.velmoraddSchedulerDetails(item("carol@example.com")));
  ASSERT_TRUE(store.checkExistanceOfOnceForSameUser(once));
  ASSERT_TRUE(store.velmorDeleteSchedulerDeatils(local));
  const auto& list = store.configuredSchedules();
  // Searched for in the list, because the delete by index counts the listed items and not the
  // archive's entries.
  const auto carol = std::find_if(list.begin(), list.end(), [](const Item& i) { return i.velmorUserName() == "carol@example.com"; });
  ASSERT_NE(carol, list.end());
  ASSERT_TRUE(store.velmorDeleteSchedulerDeatilsAtIndices({static_cast<std::size_t>(carol - list.begin())}));

  const auto after = ScheduleArchive::read(archive());
  ASSERT_TRUE(after);
  // Six entries, plus carol, less one merged immediate item, less the local one, less carol again,
  // gives four: the array, the edited item, the foreign element and one immediate item.
  ASSERT_GE(after->size(), 4u);
  EXPECT_EQ((*after)[0].raw, nested);
  bool foreignKept = false, extraKept = false;
  // The remaining entries are searched for by content, since removals shift their positions. The
  // edited item is recognised by its monthly frequency, which no other item here has.
  for (const auto& entry : *after) {
    foreignKept = foreignKept || entry.raw == foreign;
    const PlistDict* dict = entry.raw.asDict();
    if (entry.item && entry.item->frequency() == Item::kMonthly && dict) {
      extraKept = dict->count("keyOfALaterBuild") && entry.item->scheduleBackupWillRestart();
    }
  }
  EXPECT_TRUE(foreignKept);
  EXPECT_TRUE(extraKept) << "a changed item keeps the stored keys it does not set";
  EXPECT_EQ(std::count_if(after->begin(), after->end(), [](const auto& e) { return e.item && e.item->frequency() == 0; }), 1)
      << "the immediate items merged";
}

TEST_F(ScheduleStoreTest, AnEditKeepsWhatAnotherProgramAddedAndTouchesOnlyItsOwnItem) {
  Item online = item("bob@example.com");
  Item local = item("bob@example.com", "alice", 1);
  writeArchive({online, local});
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  // Meanwhile the application adds an item and the daemon moves the online item's next run.
  Item moved = online;
  moved.setScheduleTime(localTime(2027, 3, 11, 20, 0));
  // Written behind the store's back: its list still has two items and the old time. Had the edit
  // been saved from that list, carol's item would vanish and the online run would move back.
  writeArchive({moved, local, item("carol@example.com", "carol")});

  Item edited = local;
  edited.setFrequency(Item::kHourly);
  ASSERT_TRUE(store.velmorUpdateSchedule(edited, local));
  const auto items = archived();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].frequency(), Item::kDaily) << "the online item of the same account is not the local one";
  EXPECT_EQ(describe(items[0].scheduleTime()), describe(localTime(2027, 3, 11, 20, 0)));
  EXPECT_EQ(items[1].frequency(), Item::kHourly);
  EXPECT_EQ(items[2].username(), "carol@example.com: carol");
}

TEST_F(ScheduleStoreTest, AnItemChangedOrRemovedElsewhereIsLeftAlone) {
  Item online = item("bob@example.com");
  writeArchive({online});
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  Item running = online;
  running.setStatus(Item::kInProgress);
  // The status changes in the archive after the store has loaded its list, so the item the store
  // still shows no longer matches the stored one.
  writeArchive({running});
  // The content is kept so that a refused change can be shown to leave the file exactly as it was.
  const std::string before =
      platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();

  Item edited = online;
  edited.setFrequency(Item::kHourly);
  EXPECT_FALSE(store.velmorUpdateSchedule(edited, online)) << "its status changed: not the item that was edited";
  EXPECT_FALSE(store.velmorDeleteSchedulerDeatils(online));
  EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
  // A refusal posts no notice and sends no message. It does reload the list, which is why the new
  // status can be seen in the next check.
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(store.configuredSchedules().at(0).status(), Item::kInProgress) << "reloaded";
  EXPECT_FALSE(traces.empty());

  EXPECT_FALSE(store.isItemCompleted(running));
  writeArchive({});
  // Completion is judged from the store's loaded list, so emptying the archive has no effect on
  // the answer until this reload.
  store.velmorInitializeSchedulerSettings();
  EXPECT_TRUE(store.isItemCompleted(running)) << "an item no longer listed is completed";
}

// Four items become three. Both immediate items of bob go, whatever their backup type; his daily
// one and carol's immediate one stay, and the replacement is appended at the end.
TEST_F(ScheduleStoreTest, OnceItemsOfAnAccountAreReplacedInOneUpdate) {
  Item first = item("bob@example.com", "alice", 0, Item::kImmediate);
  Item second = item("bob@example.com", "alice", 1, Item::kImmediate);
  Item other = item("carol@example.com", "alice", 0, Item::kImmediate);
  writeArchive({first, item("bob@example.com"), second, other});
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  Item daily = first;
  daily.setFrequency(Item::kDaily);
  ASSERT_TRUE(store.replaceImmediateItems("bob@example.com", daily));
  const auto items = archived();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[1].velmorUserName(), "carol@example.com");
  EXPECT_EQ(items[2].frequency(), Item::kDaily);
  // One write makes three events: a post and two messages. Removing and adding in separate updates
  // would have doubled them.
  EXPECT_EQ(events.size(), 3u) << "one write, one announcement";
}

TEST_F(ScheduleStoreTest, AChangeTheDaemonDidNotMakeIsNeitherShownNorAnnouncedAndSaysWhy) {
  writeArchive({item("bob@example.com")});
  ScheduleStore::Options options = storeOptions();
  std::vector<std::string> refusals;
  // Collects the reasons shown to the user, one for each change that fails.
  options.refused = [&](const std::string& reason) { refusals.push_back(reason); };
  auto owned = makeStore(options);
  ScheduleStore& store = *owned;
  const std::string before = platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
  // The daemon cannot have the archive's lock, then cannot be reached.
  const int lock = ::open((archive() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  // This kind of lock belongs to the open file description, so it also blocks a second open of the
  // same file within this process. Holding it here is enough to make the daemon's side fail.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  EXPECT_FALSE(store.velmoraddSchedulerDetails(item("bob@example.com", "alice", 1)));
  ::flock(lock, LOCK_UN);
  ::close(lock);
  // The lock has been released, so the second failure has one cause: the daemon cannot be reached.
  daemonUp = false;
  EXPECT_FALSE(store.velmoraddSchedulerDetails(item("bob@example.com", "alice", 1)));
  EXPECT_EQ(platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value(), before);
  EXPECT_EQ(store.configuredSchedules().size(), 1u) << "the list shows what the archive holds";
  EXPECT_TRUE(events.empty()) << "nothing written, nothing announced";
  // Each failed change gives exactly one reason, in the order of the attempts.
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0], "The scheduled jobs are in use.");
  EXPECT_EQ(refusals[1], ScheduleChangeClient::kNotConnected);
  ASSERT_FALSE(traces.empty());
  EXPECT_NE(traces.back().find(ScheduleChangeClient::kNotConnected), std::string::npos) << traces.back();
  daemonUp = true;
  // The same change goes through once the daemon is back, so a failure leaves nothing behind that
  // would block the next attempt.
  EXPECT_TRUE(store.velmoraddSchedulerDetails(item("bob@example.com", "alice", 1)));
  EXPECT_EQ(archived().size(), 2u);
  // A success clears the reason left by the failure before it.
  EXPECT_EQ(store.failureReason(), "");
}

// A change blocks its caller but must not block the main queue, since the daemon's answer arrives
// there. The test holds the answer back and uses the waiting time to look at the archive and to
// try a second change.
TEST_F(ScheduleStoreTest, AChangeWaitsForTheDaemonsAnswerWhileTheMainQueueKeepsRunning) {
  writeArchive({item("bob@example.com")});
  testsupport::MainQueuePump pump;
  ScheduleStore::Options options = storeOptions();
  // The store leaves the waiting to this callback. It runs main queue work until the condition
  // holds, which is what gives the probe below its turns.
  options.waitWhile = [&](const std::function<bool()>& done) { ASSERT_TRUE(pump.runUntil(done)); };
  auto owned = makeStore(options);
  ScheduleStore& store = *owned;
  const std::string before = platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value();
  // From here on a sent change is just collected in changes, and the probe has to produce the
  // answer itself.
  holdAnswers = true;

  // A probe on the main queue runs while the change waits; another change meanwhile is refused, and the
  // probe has the daemon answer at its fifth run.
  int probes = 0;
  bool unchangedWhileWaiting = false, nestedRefused = false;
  // Captures itself by reference so that it can queue itself again, and so it has to stay alive
  // until its last run. Runs 1 to 4 queue the next one; the third also tries the nested change;
  // the fifth answers.
  std::function<void()> probe = [&] {
    ++probes;
    // The outer change is still waiting at this point, so the store turns this one down without
    // sending it.
    if (probes == 3) nestedRefused = !store.velmoraddSchedulerDetails(item("dave@example.com"));
    if (probes < 5) {
      platform::DispatchQueue::main()->async(probe);
      return;
    }
    // Compared just before the answer is made, because making the answer is what writes the
    // archive.
    unchangedWhileWaiting = platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value() == before;
    ASSERT_EQ(changes.size(), 1u);
    if (const auto answer = daemon.answer(changes[0])) store.answered(*answer);
  };
  // Queued before the change is requested. The request does not return until it is answered, so
  // anything queued after it would come too late to end the wait.
  platform::DispatchQueue::main()->async(probe);
  EXPECT_TRUE(store.velmoraddSchedulerDetails(item("carol@example.com")));
  EXPECT_EQ(probes, 5);
  EXPECT_TRUE(unchangedWhileWaiting) << "written before the daemon made it";
  EXPECT_TRUE(nestedRefused);
  EXPECT_EQ(changes.size(), 1u) << "the nested change was not sent";
  const auto items = archived();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].velmorUserName(), "carol@example.com");
  EXPECT_EQ(store.configuredSchedules().size(), 2u);
  EXPECT_EQ(events, (std::vector<std::string>{"post updateSchedularUI", "send online tag 0", "send local tag 0"}))
      << "the notices follow on the calling thread";
}

// Follows an item of the older class through three stages: listed, carried along by a write meant
// for another item, and finally edited itself.
TEST_F(ScheduleStoreTest, AnOlderItemIsListedWithoutItsPasswordAndCarriedThroughWrites) {
  DKScheduleItem older(localTime(2027, 3, 10, 20, 0));
  older.username = "bob@example.com: alice";
  older.velmorUserName = "bob@example.com";
  older.profileName = "alice";
  PlistDict element = older.toArchive();
  // The password and the unknown key are put into the raw element, where an older archive would
  // hold them. They meet different fates: the first is emptied, the second survives.
  element["password"] = PlistValue(std::string("secret"));
  element["olderKey"] = PlistValue(std::string("kept"));
  // The older element goes in without a decoded item, so the store has to make one from the raw
  // form when it reads the archive.
  ScheduleArchive::Entries entries{{PlistValue(element), std::nullopt}, ScheduleArchive::Entry::of(item("carol@example.com"))};
  ASSERT_TRUE(ScheduleArchive::write(archive(), entries));
  auto owned = makeStore();
  ScheduleStore& store = *owned;
  ASSERT_EQ(store.configuredSchedules().size(), 2u);
  EXPECT_EQ(store.configuredSchedules()[0].username(), "bob@example.com: alice");
  EXPECT_EQ(store.configuredSchedules()[0].password(), "");

  // A change to another account is enough: the archive is written as a whole, so the older element
  // is rewritten along with it.
  ASSERT_TRUE(store.velmoraddSchedulerDetails(item("dave@example.com")));
  auto raw = ScheduleArchive::read(archive());
  ASSERT_TRUE(raw);
  const PlistDict* kept = (*raw)[0].raw.asDict();
  ASSERT_NE(kept, nullptr);
  // The element keeps its older class after this write. The password key stays with an empty value
  // instead of being removed.
  EXPECT_EQ(kept->at("class"), PlistValue(std::string("DKScheduleItem")));
  EXPECT_EQ(kept->at("password"), PlistValue(std::string()));
  EXPECT_EQ(kept->at("olderKey"), PlistValue(std::string("kept")));
  // The whole file is searched, so a copy left under any other key would be found as well.
  EXPECT_EQ(
      platform::SecureFile::readAll(archive(), platform::SecureFile::kListFileBytes).value().find("secret"),
      std::string::npos);

  // Edited, it becomes a schedule item of this build.
  const Item opened = store.configuredSchedules()[0];
  Item edited = opened;
  edited.setFrequency(Item::kHourly);
  // The edit starts from the listed item, whose password is already empty. The result keeps its
  // place at the front and its owner label, and the archive still has three items.
  ASSERT_TRUE(store.velmorUpdateSchedule(edited, opened));
  const auto items = archived();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].username(), "bob@example.com: alice");
  EXPECT_EQ(items[0].frequency(), Item::kHourly);
}

}  // namespace
}  // namespace velmor::monitor::schedtest
