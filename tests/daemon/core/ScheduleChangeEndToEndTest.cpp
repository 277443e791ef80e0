// The schedule archive against its own users, in the VelmorDaemon program: only the daemon writes it. Bob
// (the fixture's profile and console user) has a scheduled backup; Alice, another throwaway user, holds
// on to the archive and its lock as an earlier install let her, scribbles into them and sends the daemon
// changes of Bob's jobs. None of it stops Bob's job or changes it, and a tick that cannot have the lock
// is skipped and traced. A job of Alice's own profile stays hers across a restart of the daemon whatever
// its file and label say, and a change that names an account she is not signed in to, a relative or no
// reference file or a label that is not "<account>: <profile>" is refused. Her flood of changes answers
// only her own saves busy, never Bob's. Needs root (throwaway users); skipped otherwise.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "common/foundation/ScheduleArchive.h"
#include "common/foundation/ScheduleChangeRequest.h"
#include "common/foundation/ScheduleChangeResult.h"
#include "daemon/scheduler/ScheduleChangeRequests.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::json;
using testsupport::DaemonClient;
using testsupport::TempDir;

// Runs body in a child process of the user and answers what it returned; nullopt when the child failed.
std::optional<std::string> asUser(const testsupport::TestProfile& user, const std::function<std::string()>& body) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0) ::_exit(2);
    const std::string text = body();
    const char* data = text.data();
    for (std::size_t left = text.size(); left > 0;) {
      const ssize_t n = ::write(out[1], data, left);
      if (n <= 0) ::_exit(3);
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

class ScheduleChangeEndToEndTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun({{"ExecuterPathZTS", testsupport::StandInUtility::program()}}))
      GTEST_SKIP() << *why;
    std::string whyNot;
    alice_ = testsupport::TestProfile::create(&whyNot);
    if (!alice_) GTEST_SKIP() << "needs a second throwaway local user: " << whyNot;
    prepareScheduledBackupAccount();
    standIn_.shareWith(profile_->uid(), profile_->gid());
    ownedFile("tree/a.txt", "alpha");
    archive_ = dir_.file("var/lib/velmor/SchedulerSettings.plist");
  }
  void TearDown() override {
    if (holder_ > 0) {
      ::kill(holder_, SIGKILL);
      ::waitpid(holder_, nullptr, 0);
    }
    DaemonEndToEndTest::TearDown();
  }

  // Bob's online backup of "acct", due at the time.
  VelmorScheduleItem bobsJob(std::chrono::system_clock::time_point at) const {
    VelmorScheduleItem item(std::chrono::floor<std::chrono::seconds>(at));
    item.setVelmorUserName("acct");
    item.setUsername("acct: " + profile_->name());
    item.setProfileName(profile_->name());
    item.setProcessReferenceFile(home(".local/share/velmor/acct/BackupSet.plist"));
    return item;
  }
  std::vector<VelmorScheduleItem> items() const {
    return ScheduleArchive::items(ScheduleArchive::read(archive_).value_or(ScheduleArchive::Entries{}));
  }
  std::string scheduleTrace() const { return TempDir::read(dir_.file("var/log/velmor/ScheduleTrace.log")); }
  bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
  // Bob's job ran to its end: the stand-in's server holds his file and the item waits a day later.
  bool bobsJobRan(std::chrono::system_clock::time_point due) const {
    const auto now = items();
    if (now.size() != 1 || now[0].status() != VelmorScheduleItem::kScheduled || now[0].scheduleTime() <= due)
      return false;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(standIn_.server(), ec))
      if (entry.is_regular_file(ec) && entry.path().string().ends_with("/tree/a.txt")) return true;
    return false;
  }
  // Alice's client sends the messages and answers the daemon's answers, one a line ("no answer" for none).
  std::string aliceSends(std::uint16_t port, const std::vector<Json>& messages) const {
    return asUser(*alice_, [&] {
             DaemonClient client(port);
             if (!client.connected()) return std::string("no connection\n");
             std::string answers;
             for (const Json& message : messages) {
               if (!client.sendMessage(message["type"].get<std::string>(), message["data"])) return answers + "not sent\n";
               const auto answer = client.read(5s);
               answers += (answer ? answer->dump() : std::string("no answer")) + "\n";
             }
             return answers;
           })
        .value_or("the client failed");
  }

  // A change of the profile that adds the items to its jobs as the archive holds them now.
  Json adding(const std::string& profile, const std::vector<VelmorScheduleItem>& wanted, std::int64_t id) const {
    const auto read = ScheduleArchive::read(archive_).value_or(ScheduleArchive::Entries{});
    ScheduleChangeRequest r = ScheduleChangeRequest::between(read, read, profile, id);
    for (const auto& item : wanted) {
      r.items.push_back(platform::PlistValue(item.toArchive()));
      r.places.push_back(1);
    }
    return r.message();
  }
  // The results among the answers aliceSends gave, one a line (nullopt for a line that holds none).
  static std::vector<std::optional<ScheduleChangeResult>> resultsOf(const std::string& answers) {
    std::vector<std::optional<ScheduleChangeResult>> results;
    for (std::size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1) {
      const Json answer = Json::parse(answers.substr(at, end - at), nullptr, false);
      results.push_back(answer.is_object() && answer.value("type", "") == ScheduleChangeResult::kType
                            ? ScheduleChangeResult::fromData(answer["data"])
                            : std::nullopt);
    }
    return results;
  }
  // Alice's online backup of "acct" as her schedule editor makes it.
  VelmorScheduleItem alicesJob(std::chrono::system_clock::time_point at) const {
    VelmorScheduleItem item = bobsJob(at);
    item.setProfileName(alice_->name());
    item.setUsername("acct: " + alice_->name());
    item.setProcessReferenceFile(alice_->home() + "/.local/share/velmor/acct/BackupSet.plist");
    return item;
  }

  std::unique_ptr<testsupport::TestProfile> alice_;
  testsupport::StandInUtility standIn_;
  std::string archive_;
  pid_t holder_ = 0;
};

TEST_F(ScheduleChangeEndToEndTest, AUserHoldingTheOldLockOrScribblingStopsNoOnesJob) {
  // The archive and its lock as an earlier install left them: open to every user. Alice holds the lock
  // and the archive open before the daemon starts.
  ASSERT_TRUE(ScheduleArchive::write(archive_, {}));
  ASSERT_EQ(::chmod(archive_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod((archive_ + ".lock").c_str(), 0666), 0);
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  holder_ = ::fork();
  ASSERT_GE(holder_, 0);
  if (holder_ == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(alice_->gid()) != 0 || ::setuid(alice_->uid()) != 0) ::_exit(2);
    const int lock = ::open((archive_ + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
    const int scribble = ::open(archive_.c_str(), O_RDWR | O_CLOEXEC);
    if (lock < 0 || scribble < 0 || ::flock(lock, LOCK_EX) != 0) ::_exit(3);
    (void)!::write(ready[1], "x", 1);
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(4);
    // Garbage through the old descriptor, and a try at opening both again.
    (void)!::pwrite(scribble, "garbage garbage garbage", 23, 0);
    const bool reopened = ::open((archive_ + ".lock").c_str(), O_RDONLY | O_CLOEXEC) >= 0 ||
                          ::open(archive_.c_str(), O_WRONLY | O_CLOEXEC) >= 0;
    (void)!::write(ready[1], reopened ? "o" : "-", 1);
    ::pause();
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 60s));
  // The daemon took the archive and its lock for itself at its start.
  struct stat st {};
  ASSERT_EQ(::stat(archive_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat((archive_ + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  (void)!::write(go[1], "x", 1);
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, '-') << "Alice opened the daemon's archive or lock again";

  // Alice sends garbage and changes of Bob's jobs; each is refused and answered.
  const Json garbage[] = {
      ClientLinkMessage::make("ScheduleChange", {{"requestId", 1}, {"profileName", alice_->name()},
                                                 {"expected", "<plist><array>"}, {"items", "x"}}),
      ClientLinkMessage::make("ScheduleChange", {{"requestId", 2}, {"profileName", alice_->name()},
                                                 {"expected", std::string(300'000, '[')}, {"items", 5}}),
      ClientLinkMessage::make("ScheduleChange", "not even a dictionary"),
  };
  const std::string answers = aliceSends(port, {garbage[0], garbage[1], garbage[2]});
  EXPECT_EQ(std::count(answers.begin(), answers.end(), '\n'), 3) << answers;
  EXPECT_EQ(answers.find("\"saved\""), std::string::npos) << answers;

  // Bob's job, due now, written by root while the test holds the daemon's lock as another root program
  // would: the ticks are skipped and traced, and the job waits.
  const auto due = std::chrono::system_clock::now();
  const int lock = ::open((archive_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  platform::PlistArray jobs{platform::PlistValue(bobsJob(due).toArchive())};
  ASSERT_TRUE(platform::PropertyList::writeFile(
      archive_, platform::PlistValue(platform::PlistDict{{ScheduleArchive::kRootKey, jobs}}), 0644));
  const bool skipped = waitFor(
      [&] { return scheduleTrace().find("Schedule tick skipped: the schedule archive stayed locked") != std::string::npos; },
      30s);
  const auto whileLocked = items();
  ::flock(lock, LOCK_UN);
  ::close(lock);
  EXPECT_TRUE(skipped) << scheduleTrace();
  ASSERT_EQ(whileLocked.size(), 1u);
  EXPECT_EQ(whileLocked[0].status(), VelmorScheduleItem::kScheduled);

  // Once the lock is free, Bob's job runs, Alice's old lock and scribbles notwithstanding.
  EXPECT_TRUE(waitFor([&] { return bobsJobRan(due); }, 120s)) << scheduleTrace() << TempDir::read(dir_.file("daemon.out"));
  EXPECT_NE(scheduleTrace().find("Starting Schedule operation : Login script result"), std::string::npos);
}

TEST_F(ScheduleChangeEndToEndTest, AUsersChangeNamingAnotherUsersJobsChangesNoneOfThem) {
  // Bob's job, a day ahead, so that it does not run here.
  const auto later = std::chrono::system_clock::now() + 24h;
  ASSERT_TRUE(ScheduleArchive::write(archive_, {ScheduleArchive::Entry::of(bobsJob(later))}));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 60s));
  const std::string bobsBefore = TempDir::read(archive_);
  const auto read = ScheduleArchive::read(archive_).value_or(ScheduleArchive::Entries{});

  // Alice is signed in to the account too, with login details of her own.
  ASSERT_NO_FATAL_FAILURE(loginDetailsOf(*alice_, "acct"));
  VelmorScheduleItem aliceJob = bobsJob(later);
  aliceJob.setProfileName(alice_->name());
  aliceJob.setUsername("acct: " + alice_->name());
  VelmorScheduleItem moved = bobsJob(later + 1h);
  VelmorScheduleItem labelledForBob = aliceJob;
  labelledForBob.setUsername("acct: " + profile_->name());
  auto request = [&](std::string profile, std::vector<VelmorScheduleItem> wanted, std::int64_t id) {
    ScheduleChangeRequest r = ScheduleChangeRequest::between(read, read, std::move(profile), id);
    for (const auto& item : wanted) {
      r.items.push_back(platform::PlistValue(item.toArchive()));
      r.places.push_back(1);
    }
    return r.message();
  };
  // As Bob's profile (the link drops a message that names another user's profile); Alice's profile but
  // Bob's job; her own job under Bob's label; Bob's job left out of a request in his name (his deletion).
  const std::string answers = aliceSends(
      port, {request(profile_->name(), {moved}, 1), request(alice_->name(), {moved}, 2),
             request(alice_->name(), {labelledForBob}, 3), request(profile_->name(), {}, 4)});
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = answers.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(answers.substr(at, end - at));
  ASSERT_EQ(lines.size(), 4u) << answers;
  EXPECT_EQ(lines[0], "no answer");
  EXPECT_EQ(lines[3], "no answer");
  for (std::size_t i : {1u, 2u}) {
    const Json answer = Json::parse(lines[i], nullptr, false);
    ASSERT_TRUE(answer.is_object() && answer.value("type", "") == ScheduleChangeResult::kType) << answers;
    const auto result = ScheduleChangeResult::fromData(answer["data"]);
    ASSERT_TRUE(result) << answers;
    EXPECT_EQ(result->requestId, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(result->outcome, ScheduleChangeResult::Outcome::refused) << i;
    EXPECT_EQ(result->reason, "A scheduled job of another user of this computer cannot be changed.") << i;
  }
  EXPECT_EQ(TempDir::read(archive_), bobsBefore) << "Bob's job changed";

  // Her own job she may add; Bob's stays as it was beside it.
  const std::string own = aliceSends(port, {request(alice_->name(), {aliceJob}, 5)});
  EXPECT_NE(own.find("\"saved\""), std::string::npos) << own << scheduleTrace();
  const auto after = items();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(after[0].sameArchivedFields(bobsJob(later)));
  EXPECT_EQ(after[1].profileName(), alice_->name());
}

// What Alice could leave in the archive, or ask for: a job of her profile whose reference file is relative
// or missing and whose label names no user. At the daemon's start such a job was made the console user's
// (Bob's) job, run on his account's files at times she chose.
TEST_F(ScheduleChangeEndToEndTest, AJobOfAUsersProfileNeverBecomesTheConsoleUsersAcrossARestart) {
  ASSERT_NO_FATAL_FAILURE(loginDetailsOf(*alice_, "acct"));
  // The relative file the planted jobs name lies in Bob's home, not in hers.
  ownedFile("set.plist", "<plist><array><string>/</string></array></plist>");
  const auto later = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + 24h);
  ASSERT_TRUE(ScheduleArchive::write(archive_, {ScheduleArchive::Entry::of(bobsJob(later))}));
  std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 60s));

  // Changes her own programs never send: each refused with its reason, the archive as it was.
  struct Case {
    const char* what;
    std::function<void(VelmorScheduleItem&)> edit;
    const char* reason;
  };
  const Case cases[] = {
      {"an account her login details do not name",
       [&](VelmorScheduleItem& i) {
         i.setVelmorUserName("bobacct");
         i.setUsername("bobacct: " + alice_->name());
       },
       ScheduleChangeRequests::kNotSignedInText},
      {"a relative reference file", [](VelmorScheduleItem& i) { i.setProcessReferenceFile("set.plist"); },
       ScheduleChangeRequests::kNoReferenceText},
      {"no reference file", [](VelmorScheduleItem& i) { i.setProcessReferenceFile(""); },
       ScheduleChangeRequests::kNoReferenceText},
      {"a label that names no user", [](VelmorScheduleItem& i) { i.setUsername("acct"); },
       ScheduleChangeRequests::kOtherUsersText},
  };
  const std::string before = TempDir::read(archive_);
  std::vector<Json> sent;
  for (const Case& c : cases) {
    VelmorScheduleItem item = alicesJob(later);
    c.edit(item);
    sent.push_back(adding(alice_->name(), {item}, static_cast<std::int64_t>(sent.size() + 1)));
  }
  const auto results = resultsOf(aliceSends(port, sent));
  ASSERT_EQ(results.size(), std::size(cases));
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_TRUE(results[i]);
    EXPECT_EQ(results[i]->outcome, ScheduleChangeResult::Outcome::refused);
    EXPECT_EQ(results[i]->reason, cases[i].reason);
  }
  EXPECT_EQ(TempDir::read(archive_), before);
  // Her job as her schedule editor makes it is saved.
  const auto own = resultsOf(aliceSends(port, {adding(alice_->name(), {alicesJob(later)}, 9)}));
  ASSERT_EQ(own.size(), 1u);
  ASSERT_TRUE(own[0]);
  EXPECT_EQ(own[0]->outcome, ScheduleChangeResult::Outcome::saved) << own[0]->reason << scheduleTrace();

  // Jobs an older daemon let her plant beside it, and a restart.
  stopDaemon();
  auto entries = ScheduleArchive::read(archive_).value_or(ScheduleArchive::Entries{});
  for (const std::string& reference : {std::string("set.plist"), std::string()}) {
    VelmorScheduleItem planted = alicesJob(later + 1h);
    planted.setUsername("acct");
    planted.setProcessReferenceFile(reference);
    entries.push_back(ScheduleArchive::Entry::of(planted));
  }
  ASSERT_TRUE(ScheduleArchive::write(archive_, entries));
  ::unlink(dir_.file("run/velmor/ClientLinkPort.plist").c_str());
  std::filesystem::remove(dir_.file("var/log/velmor/DaemonTrace.log"));
  port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 60s));

  // Each job is still its own profile's: none is Bob's but his own, none looks in his home.
  const auto after = items();
  ASSERT_EQ(after.size(), 4u);
  int bobs = 0;
  for (const auto& item : after) {
    SCOPED_TRACE(item.username() + " " + item.processReferenceFile());
    if (item.profileName() == profile_->name()) {
      ++bobs;
      EXPECT_TRUE(item.sameArchivedFields(bobsJob(later)));
      continue;
    }
    EXPECT_EQ(item.profileName(), alice_->name());
    EXPECT_EQ(item.username(), "acct: " + alice_->name());
    EXPECT_FALSE(item.processReferenceFile().starts_with(profile_->home())) << "resolved in Bob's home";
  }
  EXPECT_EQ(bobs, 1);
}

// Alice floods the daemon with changes while the archive is held (as another root program holds it), so
// they wait: past her own few, hers are answered busy, and Bob's save still waits its turn and is saved.
TEST_F(ScheduleChangeEndToEndTest, OneUsersFloodOfChangesAnswersOnlyThatUsersSavesBusy) {
  const auto later = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now() + 24h);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(waitFor([&] { return daemonStartEnded(); }, 60s));
  const int lock = ::open((archive_ + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);

  // Every change is read as the ping after it: its busy answer, when it has one, comes first.
  constexpr int kFlood = ScheduleChangeRequests::kMaxWaiting + 8;
  const std::string alicesBusy = asUser(*alice_, [&] {
                                   DaemonClient client(port);
                                   for (int i = 0; i < kFlood; ++i)
                                     client.sendMessage(ScheduleChangeRequest::kType,
                                                        adding(alice_->name(), {}, i)["data"]);
                                   client.sendMessage("PingFromMonitor", {{"profileName", alice_->name()}});
                                   int busy = 0;
                                   while (const auto message = client.read(20s)) {
                                     if (message->value("type", "") == "ResetProfileUser") return std::to_string(busy);
                                     const auto result = ScheduleChangeResult::fromData((*message)["data"]);
                                     busy += result && result->outcome == ScheduleChangeResult::Outcome::busy;
                                   }
                                   return std::string("no ping answer");
                                 }).value_or("the client failed");
  EXPECT_GE(std::atoi(alicesBusy.c_str()), kFlood - ScheduleChangeRequests::kMaxWaitingPerUser - 1) << alicesBusy;

  auto bob = testsupport::connectAsUser(profile_->uid(), profile_->gid(), port);
  ASSERT_TRUE(bob && bob->connected());
  ASSERT_TRUE(bob->sendMessage(ScheduleChangeRequest::kType, adding(profile_->name(), {bobsJob(later)}, 1)["data"]));
  ASSERT_TRUE(bob->sendMessage("PingFromMonitor", {{"profileName", profile_->name()}}));
  std::optional<Json> early;
  while (const auto message = bob->read(20s)) {
    if (message->value("type", "") == "ResetProfileUser") break;
    if (message->value("type", "") == ScheduleChangeResult::kType) early = message;
  }
  EXPECT_FALSE(early) << "answered while waiting: " << early->dump();
  ::flock(lock, LOCK_UN);
  ::close(lock);
  std::optional<ScheduleChangeResult> result;
  while (const auto message = bob->read(30s)) {
    if (message->value("type", "") != ScheduleChangeResult::kType) continue;
    result = ScheduleChangeResult::fromData((*message)["data"]);
    break;
  }
  ASSERT_TRUE(result) << scheduleTrace();
  EXPECT_EQ(result->outcome, ScheduleChangeResult::Outcome::saved) << result->reason << scheduleTrace();
  EXPECT_NE(scheduleTrace().find("A change of the scheduled jobs waits no longer: that user has too many waiting"),
            std::string::npos);
}

}  // namespace
}  // namespace velmor::daemon
