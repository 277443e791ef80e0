/*
 * Each timer tick reads the schedule archive into a working list and walks it once, starting due
 * items through the start path and moving passed ones to their next time. Changes go back element
 * by element, matched by the form last seen in the archive, not by index. Ticks and delayed work
 * share one serial queue, while the flags other threads set are guarded by the job path's
 * controller lock. While mISScheduleBackup is set a tick returns at once; scheduleHandled clears
 * it.
 */
#include "daemon/legacy/OlderScheduleRunner.h"

#include <algorithm>
#include <filesystem>

#include "common/foundation/AccountNames.h"
#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleDates.h"
#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/legacy/LegacyFlagFiles.h"
#include "daemon/legacy/NoScheduledJobsReminder.h"
#include "daemon/scheduler/ScheduleAdmission.h"
#include "daemon/scheduler/ScheduleNextRun.h"
#include "daemon/scheduler/SchedulerFiles.h"

namespace velmor::daemon {

namespace {

using D = ScheduleDates;

void runnerTrace(const std::string& line) { DKBackupProgressLogger::progressLogger().logScheduleTrace(line, true); }

}  // namespace

// --- The working list ---

OlderWorkingList OlderWorkingList::read(const std::string& archivePath) {
  OlderWorkingList list;
  list.path_ = archivePath;
  if (const auto entries = ScheduleArchive::read(archivePath)) list.items_ = ScheduleArchive::items(*entries);
  // Two parallel vectors: items_ holds what callers edit, stored_ the form by which the element is
  // found again in the archive. Every insert or erase must be made in both at the same position.
  list.stored_ = list.items_;
  return list;
}

bool OlderWorkingList::store(std::size_t position) {
  if (position >= items_.size()) return false;
  // The old form is taken before stored_ is overwritten, as it is the search key in the archive.
  // True means that the update was written, even when no element matched.
  const Item before = stored_[position];
  const Item now = items_[position];
  stored_[position] = now;
  return ScheduleArchive::update(path_, [&](ScheduleArchive::Entries& entries) {
    // An element another program changed or removed meanwhile is left as that program left it.
    // The element keeps the keys this build does not know.
    if (const auto at = ScheduleArchive::find(entries, before)) entries[*at].item = now;
  });
}

// Moves the changed item to the end of both the list and the archive. The list changes even when
// the archive no longer has the element, and the answer is then false. With A, B, C, moving
// position 0 gives B, C, A, so the caller's position now names B and must not be advanced.
bool OlderWorkingList::moveToEnd(std::size_t position, const std::function<void(Item&)>& change) {
  if (position >= items_.size()) return false;
  const Item before = stored_[position];
  Item item = items_[position];
  if (change) change(item);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  stored_.erase(stored_.begin() + static_cast<std::ptrdiff_t>(position));
  items_.push_back(item);
  stored_.push_back(item);
  bool found = false;
  const bool written = ScheduleArchive::update(path_, [&](ScheduleArchive::Entries& entries) {
    const auto at = ScheduleArchive::find(entries, before);
    if (!at) return;
    found = true;
    ScheduleArchive::Entry entry = std::move(entries[*at]);
    entry.item = item;
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
    entries.push_back(std::move(entry));
  });
  return written && found;
}

bool OlderWorkingList::remove(std::size_t position) {
  if (position >= items_.size()) return false;
  const Item before = stored_[position];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
  stored_.erase(stored_.begin() + static_cast<std::ptrdiff_t>(position));
  return ScheduleArchive::update(path_, [&](ScheduleArchive::Entries& entries) {
    if (const auto at = ScheduleArchive::find(entries, before))
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(*at));
  });
}

// Runs the change on the archive's own elements and then mirrors the result in the list; a false
// answer from the change removes the element. Removed items before position from stay in the list,
// so a walk that has reached from keeps its place: with from 2, a removal at 0 leaves the list as
// it is and one at 3 shortens it.
bool OlderWorkingList::updateAll(const std::function<bool(Item&)>& change, std::size_t from) {
  std::vector<std::pair<Item, std::optional<Item>>> changed;
  const bool written = ScheduleArchive::update(path_, [&](ScheduleArchive::Entries& entries) {
    changed.clear();
    std::erase_if(entries, [&](ScheduleArchive::Entry& entry) {
      if (!entry.item) return false;
      const Item before = *entry.item;
      const bool kept = change(*entry.item);
      if (kept && entry.item->sameArchivedFields(before)) return false;
      changed.emplace_back(before, kept ? std::optional<Item>(*entry.item) : std::nullopt);
      return !kept;
    });
  });
  // After a failed write the list must stay as it was, so the recorded changes are dropped.
  if (!written) return false;
  for (const auto& moved : changed) {
    const Item& before = moved.first;
    const std::optional<Item>& after = moved.second;
    // Among equal items the first match is taken. Once its stored form is replaced, the next equal
    // change finds the next one.
    const auto at = std::find_if(stored_.begin(), stored_.end(),
                                 [&](const Item& item) { return item.sameArchivedFields(before); });
    if (at == stored_.end()) continue;
    const auto position = static_cast<std::size_t>(at - stored_.begin());
    if (after) {
      items_[position] = *after;
      stored_[position] = *after;
    } else if (position >= from) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
      stored_.erase(stored_.begin() + static_cast<std::ptrdiff_t>(position));
    }
  }
  return true;
}

// --- The runner ---

void OlderScheduleRunner::Host::logScheduledSession(std::string_view line) {
  DKBackupProgressLogger::progressLogger().logDaemonSession(std::string(line), true);
}

OlderScheduleRunner::OlderScheduleRunner(LegacyJobPath& path, Host& host, StartPath startPath,
                                         std::shared_ptr<NoScheduledJobsReminder> reminder)
    : path_(path),
      host_(host),
      startPath_(std::move(startPath)),
      reminder_(std::move(reminder)),
      clock_(path.clock()),
      queue_(platform::DispatchQueue::serial("legacy.runner")) {}

OlderScheduleRunner::~OlderScheduleRunner() { stop(); }

void OlderScheduleRunner::start(std::chrono::steady_clock::duration interval) {
  // A second start is ignored while the timer exists; after stop has reset it, the runner can be
  // armed again.
  if (timer_) return;
  stopping_ = false;
  timer_ = std::make_unique<platform::DispatchTimer>(queue_, clock_);
  timer_->setEventHandler([this] {
    try {
      readReferenceFile();
    } catch (const std::exception& e) {
      // A faulty tick is traced; the next one runs as usual.
      runnerTrace(std::string("readReferenceFile Exception rasied ") + e.what());
    }
  });
  timer_->setTimer(interval, interval);
  timer_->resume();
}

void OlderScheduleRunner::runLater(std::chrono::steady_clock::duration delay, std::function<void()> work) {
  // The handler only marks the timer as done and does not destroy it, since it is running from
  // that very timer. A later call of runLater drops it from the list. The shared flag also covers
  // a timer that fires before it is listed.
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto timer = std::make_unique<platform::DispatchTimer>(queue_, clock_);
  timer->setEventHandler([this, done, work = std::move(work)] {
    if (!stopping_) work();
    *done = true;
  });
  timer->setTimer(delay);
  timer->resume();
  std::lock_guard lock(path_.controllerLock());
  // Timers that have fired go, so the list stays as short as the waiting work.
  std::erase_if(later_, [](const Later& t) { return t.first->load(); });
  later_.emplace_back(done, std::move(timer));
}

// The order matters: the flag and the notification first, so that a tick waiting for the
// continuous backup returns; then the timers are cancelled; then the empty sync lets work already
// on the queue finish before the timer is destroyed. The controller lock is released before the
// sync, because a tick on the queue may need it.
void OlderScheduleRunner::stop() {
  {
    std::lock_guard lock(waitMutex_);
    stopping_ = true;
  }
  waitChanged_.notify_all();
  if (timer_) timer_->cancel();
  {
    std::lock_guard lock(path_.controllerLock());
    for (auto& timer : later_) timer.second->cancel();
  }
  queue_->sync([] {});
  timer_.reset();
}

OlderScheduleRunner::Fields OlderScheduleRunner::fields() const {
  std::lock_guard lock(path_.controllerLock());
  return fields_;
}

void OlderScheduleRunner::withFields(const std::function<void(Fields&)>& change) {
  std::lock_guard lock(path_.controllerLock());
  change(fields_);
}

void OlderScheduleRunner::continuousBackupStarted() {
  withFields([](Fields& f) { f.mISCDPBackupRunning = true; });
}

void OlderScheduleRunner::continuousBackupEnded() {
  withFields([](Fields& f) { f.mISCDPBackupRunning = false; });
  // The waiter holds waitMutex_ while its condition takes the controller lock, so the two must not
  // be nested the other way round here: withFields has released its lock by now. Taking waitMutex_
  // before notifying keeps the wake-up from falling between the waiter's check and its sleep.
  std::lock_guard lock(waitMutex_);
  waitChanged_.notify_all();
}

void OlderScheduleRunner::scheduleHandled() {
  withFields([](Fields& f) { f.mISScheduleBackup = false; });
}

std::optional<std::pair<std::string, std::string>> OlderScheduleRunner::bandwidthFileArguments(
    const std::string& account) {
  const auto file = LegacyFlagFiles::throttleFile(account);
  if (!file) return std::nullopt;
  const std::string folder = std::filesystem::path(*file).parent_path().string();
  return std::make_pair("--bw-file=" + *file, "--bw-file=" + folder + "/VDThrottleB.txt");
}

void OlderScheduleRunner::setZTSBandwidthFileForUser(const std::string& account) {
  const auto arguments = bandwidthFileArguments(account);
  withFields([&](Fields& f) {
    f.mBandwidthFilePath1 = arguments ? arguments->first : std::string();
    f.mBandwidthFilePath2 = arguments ? arguments->second : std::string();
  });
}

bool OlderScheduleRunner::isDue(const Item& item, Time now, bool startMissed) {
  if (item.status() != Item::kScheduled) return false;
  const Time at = item.scheduleTime();
  // A time that lies ahead, even within its minute, is not due yet.
  if (at > now) return false;
  const std::int64_t late = D::wholeMinutes(at, now);
  // Beyond kDueMinutes only the start-missed setting makes an item due, and then with no upper
  // limit on how late it is.
  return late <= kDueMinutes || startMissed;
}

std::string OlderScheduleRunner::accountOf(const Item& item) {
  const std::string& name = item.username();
  const auto cut = name.find(": ");
  // Cuts at the first colon followed by a space: "anna: office" gives "anna", while "anna:office"
  // stays whole.
  return cut == std::string::npos ? name : name.substr(0, cut);
}

bool OlderScheduleRunner::belongsToItsProfile(const Item& item) { return ScheduleAdmission::profileHoldsAccount(item); }

bool OlderScheduleRunner::startMissed(const Item& item) {
  const auto details = host_.notificationDetails(item.username());
  // Missing details, a missing key and a zero value all mean that missed jobs are not started.
  if (!details) return false;
  const char* key = item.backupType() == 1 ? "localStartMissedJobState" : "startMissedJobState";
  const auto found = details->find(key);
  return found != details->end() && found->second.intValue() != 0;
}

// Blocks the runner's queue for at most kContinuousWaits rounds, so no delayed work runs
// meanwhile. A stop answers false, which makes the tick end without starting the job.
bool OlderScheduleRunner::waitForContinuousBackup() {
  for (int n = 0; n < kContinuousWaits; ++n) {
    if (!fields().mISCDPBackupRunning) return true;
    // A stoppable wait on the clock: the continuous backup's end or the runner's stop cuts it short.
    auto fired = std::make_shared<std::atomic<bool>>(false);
    const auto id = clock_->callAt(clock_->now() + kContinuousWait, [this, fired] {
      std::lock_guard lock(waitMutex_);
      *fired = true;
      waitChanged_.notify_all();
    });
    std::unique_lock lock(waitMutex_);
    waitChanged_.wait(lock, [&] { return *fired || stopping_ || !fields().mISCDPBackupRunning; });
    // The clock's callback takes waitMutex_ too, so the lock is given up before the cancel. The
    // callback shares ownership of fired and can still set it after this round is over.
    lock.unlock();
    clock_->cancel(id);
    if (stopping_) return false;
  }
  return !fields().mISCDPBackupRunning;
}

// True means the item was removed and the position already names the next one; false means it
// stays there with a new time.
bool OlderScheduleRunner::reschedule(OlderWorkingList& list, std::size_t position, Time now) {
  Item& item = list.at(position);
  // A Weekdays item has no passed-time rule of its own (the live scheduler rewrites such items at its
  // start): kept at its time, it would stay passed and never run again. It becomes a Daily item.
  if (item.frequency() == Item::kWeekdays) item.setFrequency(Item::kDaily);
  const auto next = ScheduleNextRun::timePassedScheduleTime(item, now);
  if (!next) {
    // Traced before the removal, as item refers to the element that remove erases.
    runnerTrace("An Immediate schedule of " + accountOf(item) + " whose time went by is removed");
    list.remove(position);
    return true;
  }
  if (item.frequency() == Item::kDaily) {
    // Moved to today's time: the time went by earlier today is still noted; moved to tomorrow: it is not.
    const Time old = item.scheduleTime();
    // Compares the new time with today's date at the item's old time of day. With now Tuesday
    // 10:00, an item of Monday 14:00 moved to Tuesday 14:00 has Monday 14:00 noted; one of Tuesday
    // 09:00 moved to Wednesday 09:00 clears the note.
    const bool today = *next == D::atTimeOfDay(now, D::wholeSeconds(old));
    withFields([&](Fields& f) {
      f.isScheduleTimePassed = today;
      f.oldScheduleTime = today ? std::optional<Time>(old) : std::nullopt;
    });
  }
  item.setScheduleTime(*next);
  list.store(position);
  return false;
}

void OlderScheduleRunner::readReferenceFile() {
  bool busy = false;
  // The busy test and the reset happen under one lock, so a job's marks are not cleared while it
  // is still being handled.
  withFields([&](Fields& f) {
    busy = f.mISScheduleBackup;
    if (busy) return;
    f.mSentOnce = false;
    f.userNameForValidAccount.clear();
  });
  if (busy) return;
  const auto archive = SchedulerFiles::path("SchedulerSettingsFile");
  OlderWorkingList list = archive ? OlderWorkingList::read(*archive) : OlderWorkingList{};
  if (reminder_) reminder_->checkForNoScheduledJobs(list.items());
  const std::vector<Item> snapshot = list.items();
  withFields([](Fields& f) {
    f.mIsShuttingDown = false;
    f.isFailureMessage = false;
    f.isUpdatedUserLogoutMsg = false;
    f.isUpdatedquotaDetailsMsg = false;
  });
  const Time now = clock_->systemNow();
  const std::string consoleUser = host_.consoleUserName();

  // An Immediate item has priority only while it is due.
  bool immediateDue = false;
  for (const Item& item : snapshot)
    if (item.frequency() == Item::kImmediate && belongsToItsProfile(item) && isDue(item, now, startMissed(item)))
      immediateDue = true;

  std::size_t position = 0;
  // The snapshot's size limits the rounds, so an item moved to the end is not visited twice. With
  // A, B, C and A moved, position stays 0 and the two remaining rounds handle B and C.
  for (std::size_t k = 0; k < snapshot.size() && position < list.size(); ++k) {
    Item& item = list.at(position);
    // Older items: an absolute reference path and an owner label with the console user.
    const Item normalised = ScheduleNextRun::setUserNameAndProcessReferenceFile(item, consoleUser);
    if (!normalised.sameArchivedFields(item)) {
      item = normalised;
      list.store(position);
    }
    if (!belongsToItsProfile(item)) {
      runnerTrace("Skipping schedule of user " + item.accountName() + " profile " + item.profileName() +
            ": no login details of the account in that profile");
      ++position;
      continue;
    }
    const bool missed = startMissed(item);
    // Other items are passed over entirely while an Immediate one is due: they are neither started
    // nor moved to a new time in this tick.
    if (immediateDue && item.frequency() != Item::kImmediate) {
      ++position;
      continue;
    }
    const bool due = isDue(item, now, missed);
    bool continuous = false;
    withFields([&](Fields& f) { continuous = f.mISCDPBackupRunning; });
    bool running = path_.state().mIsRunning;
    if (due && continuous) {
      host_.logScheduledSession(kContinuousCancelled);
      host_.cancelContinuousBackup();
      if (!waitForContinuousBackup()) {
        // It still runs: no second job on the same job state; the item waits for the next tick.
        runnerTrace("The continuous backup has not stopped; the scheduled job waits for the next round");
        return;
      }
      path_.withState([](LegacyJobState& s) { s.mIsRunning = false; });
      withFields([](Fields& f) { f.mISCDPBackupRunning = false; });
      host_.setIsCDP(false);
      // The local copy was read before the wait; left true, it would end the tick at the check
      // below instead of starting the item.
      running = false;
    } else if (due && running) {
      host_.logScheduledSession(kRunning1);
      if (item.scheduleBackupWillRestart()) withFields([](Fields& f) { f.backupWillRestart = false; });
      return;
    }
    // Even when this item is not due, a running job ends the whole tick, so the items from here on
    // keep their times until a later one.
    if (running) {
      host_.logScheduledSession(kRunning2);
      if (item.scheduleBackupWillRestart()) withFields([](Fields& f) { f.backupWillRestart = false; });
      return;
    }
    const std::string account = accountOf(item);
    if (due) {
      // Only stayed advances the position. After any other outcome that goes on with the tick, the
      // element has left this place and the next item has moved into it.
      const Outcome outcome = startPath_ ? startPath_(item, account, list, position) : Outcome::stayed;
      if (outcome == Outcome::endTick) return;
      if (outcome == Outcome::stayed) ++position;
      continue;
    }
    // Reached by passed items that are not due: too late without the start-missed setting, or not
    // in the Scheduled state.
    if (item.scheduleTime() < now) {
      // Copied first, because reschedule may remove the element that item refers to.
      const std::string velmorUser = item.velmorUserName();
      const bool removed = reschedule(list, position, now);
      host_.removeSessionsOfVelmorUser(velmorUser);
      if (!removed) ++position;
      continue;
    }
    if (item.scheduleType() == 0) host_.checkBackupFailurNotification(item);
    ++position;
  }
}

}  // namespace velmor::daemon
