// The daemon's enumeration and file-list requests of dedup accounts over the real registry: restarts off
// the caller's thread, first sign-ins, requests during a walk, removals from the backup set and their
// count messages, the notification settings and the storage details of the profile named.
#include <filesystem>
#include <thread>

#include "common/foundation/AccountNames.h"
#include "common/foundation/StringExtensions.h"
#include "daemon/core/DaemonDedupHost.h"
#include "daemon/core/DedupEnumerationRequests.h"
#include "daemon/core/UserDS.h"
#include "platform/Keychain.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

// Records the application messages the real host would send, and answers everything else as the daemon.
class RecordingDaemonHost : public DaemonDedupHost {
 public:
  explicit RecordingDaemonHost(UserDS& registry) : DaemonDedupHost(registry, nullptr, nullptr) {}
  void sendToProfile(const nlohmann::json& message, std::string_view, std::string_view) override {
    std::function<void(const nlohmann::json&)> hook;
    {
      std::lock_guard lock(mutex_);
      messages_.push_back(message);
      hook = onSend_;
    }
    if (hook) hook(message);
  }
  void setOnSend(std::function<void(const nlohmann::json&)> hook) {
    std::lock_guard lock(mutex_);
    onSend_ = std::move(hook);
  }
  std::vector<nlohmann::json> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<nlohmann::json> counts() const {
    std::vector<nlohmann::json> out;
    for (const auto& message : messages())
      if (message["type"] == "UpdateFileCount") out.push_back(message["data"]);
    return out;
  }
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& message : messages())
      if (message["type"] == "scanningStatus") out.push_back(message["data"]["state"]);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<nlohmann::json> messages_;
  std::function<void(const nlohmann::json&)> onSend_;
};

class DedupEnumerationRequestsTest : public DedupFixture {
 protected:
  void SetUp() override {
    DedupFixture::SetUp();
    if (IsSkipped()) return;
    // The registry makes the file database itself.
    host_->setDatabase(nullptr);
    db_.reset();
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("users/acct/UserInfo.plist"),
                                                  platform::PlistValue(platform::PlistDict{{"dedup", "on"}}), 0644));
    plist(".config/velmor/acct/LoginDetails.plist", platform::PlistValue(platform::PlistDict{{"VelmorUsername", "acct"}}));
    file("tree/a.txt");
    order({{"0", home("tree")}});
    registry_ = std::make_unique<UserDS>(UserDS::systemEnvironment());
    daemonHost_ = std::make_shared<RecordingDaemonHost>(*registry_);
    DedupEnumerationRequests::Options o;
    o.enumeration = options();
    o.restartPause = std::chrono::milliseconds(0);
    o.deletePause = std::chrono::milliseconds(0);
    o.consoleUserName = [this] { return console_; };
    requests_ = std::make_unique<DedupEnumerationRequests>(*registry_, daemonHost_, o);
  }
  void TearDown() override {
    requests_.reset();
    registry_.reset();
    DedupFixture::TearDown();
  }

  nlohmann::json request(const std::string& type = "Online") const {
    return {{"UserName", "acct"}, {"Profile", profile_->name()}, {"BackupsetType", type}};
  }
  std::shared_ptr<DedupFileEnumeration> registered(const std::string& type = "Online") const {
    return registry_->getEnumerationControllerForProfile(profile_->name(), type);
  }
  // Requests whose restart pause waits on the clock, which moves only when the test says so.
  std::unique_ptr<DedupEnumerationRequests> pausedRequests(std::shared_ptr<platform::ManualClock> clock) {
    DedupEnumerationRequests::Options o;
    o.enumeration = options();
    o.restartPause = std::chrono::seconds(3);
    o.consoleUserName = [this] { return console_; };
    o.clock = std::move(clock);
    return std::make_unique<DedupEnumerationRequests>(*registry_, daemonHost_, o);
  }
  // Runs a request to its end: the queue, then the walk it started, then its checksum pass.
  void settle() {
    requests_->waitForQueuedRequests();
    requests_->waitForWalks();
    if (auto e = registered()) waitForPass(*e);
  }

  std::string console_ = "root";
  std::unique_ptr<UserDS> registry_;
  std::shared_ptr<RecordingDaemonHost> daemonHost_;
  std::unique_ptr<DedupEnumerationRequests> requests_;
};

TEST_F(DedupEnumerationRequestsTest, ARestartRunsOnTheProfilesQueueAndReplacesTheRunningEnumeration) {
  requests_->startEnumeration(request());
  settle();
  const auto first = registered();
  ASSERT_TRUE(first);
  EXPECT_EQ(daemonHost_->states(), (std::vector<std::string>{"dbCleaning", "start", "stop"}));

  // With the pause on a clock nobody moves, the request can only be waiting on the profile's queue.
  auto pauseClock = std::make_shared<platform::ManualClock>();
  auto waiting = pausedRequests(pauseClock);
  daemonHost_->clear();
  waiting->startEnumeration(request());  // returns at once: the caller never waits for the pause
  while (pauseClock->pendingCount() == 0) std::this_thread::yield();
  EXPECT_TRUE(first->stopEnum());
  EXPECT_FALSE(registered());
  pauseClock->advance(std::chrono::seconds(3));
  waiting->waitForQueuedRequests();
  waiting->waitForWalks();
  const auto second = registered();
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  waitForPass(*second);
  EXPECT_EQ(daemonHost_->states(), (std::vector<std::string>{"dbCleaning", "dbCleaning", "start", "stop"}));
}

TEST_F(DedupEnumerationRequestsTest, AFileListRightAfterAnotherNeverSharesItsEnumerationsWalk) {
  requests_->startEnumeration(request());
  settle();
  const auto first = registered();
  ASSERT_TRUE(first);
  auto list = request();
  list["Delete"] = nlohmann::json::array({file("tree/b.txt")});
  // The first list's walk has just been handed to its thread; the second comes before that thread has
  // marked the enumeration walking, and must not start a second walk on it.
  requests_->insertFilesDBNow(list);
  requests_->insertFilesDBNow(list);
  settle();
  ASSERT_TRUE(registered());
  EXPECT_NE(registered(), first) << "the second list restarts the set rather than walk beside the first";
  EXPECT_TRUE(first->stopEnum());
}

// A client's burst of requests while its profile's queue is held (by a restart's pause on a clock that only
// moves when the test says so) is served by a bounded number of restarts, not one each.
TEST_F(DedupEnumerationRequestsTest, ABurstOfRequestsIsServedByABoundedNumberOfRestarts) {
  requests_->startEnumeration(request());
  settle();
  ASSERT_TRUE(registered());
  auto pauseClock = std::make_shared<platform::ManualClock>();
  auto requests = pausedRequests(pauseClock);
  // Lets every pause pass until the queued requests and their walks have ended.
  const auto drain = [&] {
    std::atomic<bool> done{false};
    std::thread mover([&] {
      while (!done.load()) {
        if (pauseClock->pendingCount() != 0) pauseClock->advance(std::chrono::seconds(3));
        std::this_thread::yield();
      }
    });
    requests->waitForQueuedRequests();
    requests->waitForWalks();
    done = true;
    mover.join();
  };

  struct Case {
    const char* type;
    std::size_t mostRestarts;
  };
  // Restarts coalesce into the one waiting; file lists past the queue's room become that restart too (each
  // list queued before it may itself restart a walk it finds running).
  const Case cases[] = {{"NormalEnumeration", 1},
                        {"FileEnumeration", DedupEnumerationRequests::kMaxQueuedPerProfile + 1u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    requests->startEnumeration(request());
    while (pauseClock->pendingCount() == 0) std::this_thread::yield();
    daemonHost_->clear();
    auto burst = request();
    if (std::string(c.type) == "FileEnumeration") burst["Delete"] = nlohmann::json::array({home("tree/a.txt")});
    for (int i = 0; i < 200; ++i) {
      if (std::string(c.type) == "FileEnumeration")
        requests->insertFilesDB(burst);
      else
        requests->startEnumeration(burst);
    }
    drain();
    const auto states = daemonHost_->states();
    const auto restarts = static_cast<std::size_t>(std::count(states.begin(), states.end(), "dbCleaning")) / 2;
    EXPECT_LE(restarts, c.mostRestarts);
    EXPECT_GE(restarts, 1u);
  }
  // A first sign-in that comes after a waiting restart leaves it a restart: the set is still walked again.
  requests->startEnumeration(request());
  while (pauseClock->pendingCount() == 0) std::this_thread::yield();
  daemonHost_->clear();
  auto signIn = request();
  signIn["FirstTimeLogin"] = true;
  requests->startEnumeration(request());
  requests->startEnumeration(signIn);
  drain();
  const auto states = daemonHost_->states();
  EXPECT_EQ(std::count(states.begin(), states.end(), "dbCleaning"), 2);
  if (auto e = registered()) waitForPass(*e);
}

TEST_F(DedupEnumerationRequestsTest, AFirstSignInLeavesAValidEnumerationAlone) {
  requests_->startEnumeration(request());
  settle();
  const auto first = registered();
  ASSERT_TRUE(first && first->isValidBackupSet());
  daemonHost_->clear();
  auto signIn = request();
  signIn["FirstTimeLogin"] = true;
  requests_->startEnumerationNow(signIn);
  EXPECT_EQ(registered(), first);
  EXPECT_FALSE(first->stopEnum());
  EXPECT_TRUE(daemonHost_->messages().empty());
}

TEST_F(DedupEnumerationRequestsTest, AFileListDuringAWalkRestartsItAndAfterItWalksOnlyTheList) {
  requests_->startEnumeration(request());
  settle();
  auto first = registered();
  ASSERT_TRUE(first);
  // After the walk: only the listed file is walked, by the same enumeration.
  const std::string added = file("tree/added.txt");
  auto list = request();
  list["Delete"] = nlohmann::json::array({added});
  requests_->insertFilesDBNow(list);
  requests_->waitForWalks();
  EXPECT_EQ(registered(), first);
  EXPECT_EQ(first->fileCountUpdation(), 2);

  // During a walk: a full restart with a new enumeration. The list arrives as the restarted walk begins.
  daemonHost_->clear();
  std::atomic<bool> asked{false};
  std::shared_ptr<DedupFileEnumeration> walking;
  daemonHost_->setOnSend([&](const nlohmann::json& message) {
    if (message["type"] == "scanningStatus" && message["data"]["state"] == "start" && !asked.exchange(true)) {
      walking = registered();
      requests_->insertFilesDBNow(list);
    }
  });
  requests_->startEnumerationNow(request());
  requests_->waitForWalks();
  daemonHost_->setOnSend(nullptr);
  ASSERT_TRUE(walking);
  EXPECT_TRUE(walking->stopEnum());
  ASSERT_TRUE(registered());
  EXPECT_NE(registered(), walking);
  EXPECT_NE(registered(), first);
  waitForPass(*registered());
}

TEST_F(DedupEnumerationRequestsTest, ARemovalWithoutASavedSetAnswersAtOnceInItsOwnTypeAndRescans) {
  auto removal = request("Local");
  removal["Delete"] = nlohmann::json::array({home("tree/a.txt")});
  requests_->deleteFilesDBNow(removal);
  requests_->waitForWalks();
  const auto counts = daemonHost_->counts();
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.front(), (nlohmann::json{{"profile", profile_->name()}, {"UserName", "acct"},
                                            {"deleteAction", "deleteAction"}, {"backuptype", "Local"}}));
  EXPECT_EQ(daemonHost_->states().front(), "dbCleaning");
  EXPECT_TRUE(registered("Local"));
}

TEST_F(DedupEnumerationRequestsTest, ASuccessfulRemovalMarksTheNextCountOnlyOnce) {
  plist(".local/share/velmor/acct/BackupSet.plist", platform::PlistValue(platform::PlistArray{home("tree")}));
  requests_->startEnumeration(request());
  settle();
  ASSERT_TRUE(registered());
  daemonHost_->clear();
  console_ = "console-user";
  auto removal = request();
  removal["Delete"] = nlohmann::json::array({home("tree/a.txt")});
  requests_->deleteFilesDBNow(removal);
  requests_->updateFileDetailsClient(profile_->name(), "acct", "Online", false);
  const auto counts = daemonHost_->counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0].value("deleteAction", ""), "deleteAction");
  EXPECT_EQ(counts[0]["profile"], "console-user");
  EXPECT_FALSE(counts[1].contains("deleteAction"));
  EXPECT_TRUE(daemonHost_->states().empty()) << "no rescan";
}

TEST_F(DedupEnumerationRequestsTest, NotificationSettingsAreThoseOfTheAccountPartOfTheText) {
  plist(".config/velmor/acct/NotificationDetails.plist", platform::PlistValue(platform::PlistDict{{"mail", "on"}}));
  console_ = profile_->name();
  for (const char* text : {"acct", "acct: someone"}) {
    const auto details = requests_->notificationDetailsForUser(text);
    ASSERT_TRUE(details) << text;
    EXPECT_EQ(details->at("mail").stringValue(), "on");
  }
  EXPECT_FALSE(requests_->notificationDetailsForUser("other: acct"));
}

TEST_F(DedupEnumerationRequestsTest, TheStorageDetailsComeFromTheNamedProfilesLastLogin) {
  plist(".config/velmor/LastLoginDetails.plist",
        platform::PlistValue(platform::PlistDict{{"Username", "Acct"}, {"serverName", "store.example"}}));
  console_ = "root";  // whoever sits at the console does not matter
  const auto e = requests_->createFileEnumerationObject("acct", profile_->name(), "Online");
  EXPECT_EQ(e->userAtServer(), "acct@store.example::home/");
  EXPECT_EQ(registered(), e);
}

TEST_F(DedupEnumerationRequestsTest, TheEncodedPasswordIsTheKeychainItemsAndTheOlderValueOnlyWithoutOne) {
  plist(".config/velmor/LastLoginDetails.plist",
        platform::PlistValue(platform::PlistDict{{"Username", "acct"}, {"EPassword", encryptedString("older-pw")}}));
  const platform::Keychain keychain;
  keychain.remove(profile_->name(), kAccountPasswordService, "acct");
  EXPECT_EQ(requests_->createFileEnumerationObject("acct", profile_->name(), "Online")->encodedPassword(), "older-pw");

  ASSERT_FALSE(keychain.setPassword(profile_->name(), kAccountPasswordService, "acct", "kept-pw"));
  EXPECT_EQ(requests_->createFileEnumerationObject("acct", profile_->name(), "Online")->encodedPassword(), "kept-pw");
  keychain.remove(profile_->name(), kAccountPasswordService, "acct");
}

}  // namespace
}  // namespace velmor::daemon
