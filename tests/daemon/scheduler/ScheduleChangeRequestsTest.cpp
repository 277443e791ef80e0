// The daemon's side of a desktop program's schedule change: made and answered, the scheduler-state file
// following the archive's immediate job, and a wait for the archive's lock that ends in "busy".
#include <fcntl.h>
#include <sys/file.h>

#include <mutex>
#include <thread>

#include "common/foundation/ScheduleChangeRequest.h"
#include "common/foundation/SchedulerStateFile.h"
#include "daemon/scheduler/ScheduleChangeRequests.h"
#include "tests/daemon/scheduler/SchedulerFixture.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

class ScheduleChangeRequestsTest : public SchedulerFixture {
 protected:
  // The profile's request that its items become these.
  ScheduleChangeRequest request(const std::vector<Item>& wanted, std::int64_t id = 1) {
    // An archive that cannot be read counts as empty, so the request then consists of additions
    // alone.
    const auto read = ScheduleArchive::read(archivePath()).value_or(ScheduleArchive::Entries{});
    ScheduleArchive::Entries after;
    // Entries of other profiles, and those without a readable item, are copied as they are. The
    // difference taken below then holds changes to this profile's items and nothing else.
    for (const auto& entry : read)
      if (!entry.item || entry.item->profileName() != profile_->name()) after.push_back(entry);
    for (const Item& item : wanted) after.push_back(ScheduleArchive::Entry::of(item));
    return ScheduleChangeRequest::between(read, after, profile_->name(), id);
  }
  std::string state() const { return SchedulerStateFile::read(dir_.file("state/SchedulerState.txt")); }
};

// The state follows the archive's content after each saved request: "0" with the daily item alone,
// "2" while the immediate job waits, and "0" again once a request leaves that job out.
TEST_F(ScheduleChangeRequestsTest, AWaitingImmediateJobMarksTheStateUntilItGoes) {
  writeItems({item(localTime(2027, 3, 10, 20, 0))});
  ScheduleChangeRequests& changes = scheduler().changeRequests();
  ASSERT_EQ(state(), "0");
  // Taken from the archive as stored, so the first request differs from it by the added immediate
  // job alone.
  const Item daily = items()[0];
  const Item now = item(localTime(2027, 3, 10, 10, 1), Item::kImmediate);
  EXPECT_EQ(changes.apply(request({daily, now})).outcome, ScheduleChangeResult::Outcome::saved);
  EXPECT_EQ(items().size(), 2u);
  EXPECT_EQ(platform::PropertyList::readDictionary(dir_.file("state/SchedulerState.txt")),
            (PlistDict{{"SchedulerState", "2"}}));
  EXPECT_EQ(changes.apply(request({daily}, 2)).outcome, ScheduleChangeResult::Outcome::saved);
  EXPECT_EQ(state(), "0");
}

TEST_F(ScheduleChangeRequestsTest, WhileAnotherHoldsTheArchivesLockEveryRequestIsAnsweredBusySoon) {
  writeItems({item(localTime(2027, 3, 10, 20, 0))});
  scheduler();
  // An instance of its own, with a wait of 100 ms for the lock, so that the queued requests time
  // out quickly.
  ScheduleChangeRequests changes(scheduler().context(), 100ms);
  const int lock = ::open((archivePath() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  // A flock belongs to the open file description, so this one blocks the code under test although
  // both run in the same process.
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const std::string before = testsupport::TempDir::read(archivePath());
  std::mutex mutex;
  std::vector<ScheduleChangeResult> answers;
  // Eight more than the queue takes, so that both ways to "busy" occur: a full queue and a wait
  // that ran out.
  constexpr int kSent = ScheduleChangeRequests::kMaxWaiting + 8;
  for (int i = 0; i < kSent; ++i)
    changes.receive(request({}, i).message()["data"], [&](const Json& answer) {
      // Answers come on the calling thread for requests turned away at once and later from the one
      // working through the queue, so the vector needs the mutex.
      std::lock_guard guard(mutex);
      answers.push_back(*ScheduleChangeResult::fromData(answer["data"]));
    });
  {
    // Those past the queue's bound are answered at once, before the first queued one could have the lock.
    std::lock_guard guard(mutex);
    // One less than the eight surplus requests: the first may already have been taken off the
    // queue, which frees a place for one more. At least seven must be answered by now.
    EXPECT_GE(answers.size(), static_cast<std::size_t>(kSent - ScheduleChangeRequests::kMaxWaiting - 1));
  }
  // Bounds the wait, so a lost answer fails the count below instead of hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  for (;;) {
    {
      std::lock_guard guard(mutex);
      // The guard's scope ends before the sleep; holding the mutex through it would keep the
      // callbacks from adding their answers.
      if (answers.size() == static_cast<std::size_t>(kSent) || std::chrono::steady_clock::now() > deadline) break;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::close(lock);
  std::lock_guard guard(mutex);
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kSent));
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.outcome, ScheduleChangeResult::Outcome::busy);
    EXPECT_EQ(answer.reason, ScheduleChangeRequests::kBusyText);
  }
  // The requests ask for the profile's item to be removed, so an unchanged archive shows that none
  // of them was carried out.
  EXPECT_EQ(testsupport::TempDir::read(archivePath()), before);
}

}  // namespace
}  // namespace velmor::daemon
