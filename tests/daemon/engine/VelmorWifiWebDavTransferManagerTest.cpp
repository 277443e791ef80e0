// The Wi-Fi disk's WebDAV uploads against an HTTPS stand-in of the device: order of reports, the checksum
// companion, failures that count as failures, the session renewal, stopping, names in the URL, and the
// refusal of an unprotected address.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "daemon/engine/VelmorWifiWebDavTransferManager.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using testsupport::HttpsStandIn;
using testsupport::TempDir;

// Uploads files through a real transfer manager to a local HTTPS server and compares what the
// server received with what the manager reported. A test writes a file under the manager's
// temporary destination, reports it as an engine would, waits for the queue to empty and only then
// reads the recorded results. The recorder's callbacks take its mutex because the reports come
// from the transfers' own thread; the tests read its fields without the lock, so the wait has to
// come first. The manager must be initialized and given its main manager before the first report.
class RecordingMainManager final : public WebDavTransferMainManager {
 public:
  void engineDidRecieveProgressForFileData(const VelmorCoreOperationProgressModel& progress,
                                           const EngineDetails&) override {
    std::lock_guard lock(mutex_);
    uploaded.push_back(progress.encFilename());
  }
  void engineDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& error,
                                        const EngineDetails&) override {
    std::lock_guard lock(mutex_);
    failed.push_back(error);
  }
  void engineDidCompleteProcessingwithEngineDetails(const EngineDetails&) override {
    std::lock_guard lock(mutex_);
    ++engineCompletions;
  }
  void webDavTransferCompleted() override {
    std::lock_guard lock(mutex_);
    ++transfersCompleted;
  }
  std::mutex mutex_;
  std::vector<std::string> uploaded;
  std::vector<VelmorOperationErrorDataModel> failed;
  int engineCompletions = 0;
  int transfersCompleted = 0;
};

class WebDavTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("root/jdoe"));
    std::string error;
    ASSERT_TRUE(manager_->initialize(settings(), error)) << error;
    manager_->setMainManager(main_);
  }
  // The four placeholders are filled with the user, the last part of the engine destination, the
  // folder ID and the file name. With these settings, file "one" in folder "F1" goes to
  // /webdav/jdoe/Laptop/F1/one.
  VelmorWifiWebDavTransferManager::Settings settings() const {
    VelmorWifiWebDavTransferManager::Settings s;
    s.urlTemplate = device_.url("/webdav/%@/%@/%@/%@");
    s.pinnedCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    s.userName = "jdoe";
    s.engineDestination = "/media/Disk/jdoe/Laptop";
    s.rootUserFolder = dir_.file("root/jdoe");
    return s;
  }
  // A file the utility prepared, reported by an engine.
  VelmorCoreOperationProgressModel prepared(const std::string& folderId, const std::string& name,
                                            const std::string& content) const {
    // The manager looks for a reported file at this place, destination/folder ID/name, so the file
    // has to be complete before its record is reported. The stream is a temporary and closes at
    // the end of its statement, which flushes the content in time.
    const std::string folder = manager_->wifrArididTempDestination() + "/" + folderId;
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + name, std::ios::binary) << content;
    VelmorCoreOperationProgressModel record;
    // The two names serve different reports: a success is recorded under the encrypted name, a
    // failure under this original path.
    record.setFilename("/home/u/" + name);
    record.setFolderID(folderId);
    record.setEncFilename(name);
    return record;
  }
  void report(const VelmorCoreOperationProgressModel& record) {
    manager_->engineDidRecieveProgressForFileData(record, {});
  }
  // Requests of any method are listed, not just PUT, so an unexpected extra request also breaks
  // the comparisons. The paths are the decoded ones.
  std::vector<std::string> putPaths() const {
    std::vector<std::string> paths;
    for (const auto& request : device_.requests()) paths.push_back(request.method + " " + request.path);
    return paths;
  }

  // Members are destroyed in reverse order, so the fixture lets go of the manager before the
  // device and the folder that the manager works with.
  TempDir dir_;
  HttpsStandIn device_;
  std::shared_ptr<VelmorWifiWebDavTransferManager> manager_ = VelmorWifiWebDavTransferManager::create();
  std::shared_ptr<RecordingMainManager> main_ = std::make_shared<RecordingMainManager>();
};

TEST_F(WebDavTransferTest, ThreeFilesAreSentInOrderReportedInOrderAndCompleteOnce) {
  // The last part of the engine destination, "Laptop", names the local folder here and the second
  // segment of the URL below.
  EXPECT_EQ(manager_->wifrArididTempDestination(), dir_.file("root/jdoe/TempWifrArididLocation/Laptop"));
  report(prepared("F1", "one", "first body"));
  report(prepared("F1", "two", std::string(200000, 'x')));
  // An empty file is still an upload: it makes the third PUT and counts towards the three
  // completed files.
  report(prepared("F2", "three", ""));
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(main_->uploaded, (std::vector<std::string>{"one", "two", "three"}));
  // No engine has reported its end in this test, yet one completion is expected for the whole
  // batch rather than one per file.
  EXPECT_EQ(main_->transfersCompleted, 1);
  EXPECT_TRUE(main_->failed.empty());
  EXPECT_EQ(putPaths(),
            (std::vector<std::string>{"PUT /webdav/jdoe/Laptop/F1/one", "PUT /webdav/jdoe/Laptop/F1/two",
                                      "PUT /webdav/jdoe/Laptop/F2/three"}));
  const auto requests = device_.requests();
  EXPECT_EQ(requests[0].body, "first body");
  EXPECT_EQ(requests[1].body, std::string(200000, 'x'));
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/octet-stream");
  EXPECT_TRUE(manager_->didCompleteTransfer());
  EXPECT_EQ(manager_->filesCompletedTransfer(), 3u);
}

TEST_F(WebDavTransferTest, AChecksumCompanionIsSentFirst) {
  const auto record = prepared("F1", "photo", "pixels");
  // The companion is found by its name, the file's name plus "_.chk" in the same folder, and no
  // engine reports it. It must be on disk before the report. Its text is no real checksum of
  // "pixels", and both files are still sent.
  std::ofstream(manager_->wifrArididTempDestination() + "/F1/photo_.chk") << "sum";
  report(record);
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(putPaths(), (std::vector<std::string>{"PUT /webdav/jdoe/Laptop/F1/photo_.chk",
                                                  "PUT /webdav/jdoe/Laptop/F1/photo"}));
  // The companion makes a request of its own but no report of its own: the main manager hears of
  // "photo" alone.
  EXPECT_EQ(main_->uploaded, std::vector<std::string>{"photo"});
}

TEST_F(WebDavTransferTest, AServerErrorOrADroppedConnectionIsAFailureTheManagerCounts) {
  // Replies are scripted per path, so "fine" gets the server's ordinary answer. An HTTP error and
  // a connection closed without an answer must both end as failures, and neither may keep the next
  // file from being sent.
  device_.script("/webdav/jdoe/Laptop/F1/refused", {HttpsStandIn::Reply(500, "broken")});
  device_.script("/webdav/jdoe/Laptop/F1/dropped", {HttpsStandIn::Reply::dropped()});
  report(prepared("F1", "refused", "a"));
  report(prepared("F1", "dropped", "b"));
  report(prepared("F1", "fine", "c"));
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(main_->uploaded, std::vector<std::string>{"fine"});
  // The size is asserted, not just expected, because the entries are indexed below.
  ASSERT_EQ(main_->failed.size(), 2u);
  for (const auto& failure : main_->failed) EXPECT_EQ(failure.FailureType(), OperationFailureType::failure);
  EXPECT_EQ(main_->failed[0].errorFileName(), "/home/u/refused");
  EXPECT_EQ(main_->failed[1].errorFileName(), "/home/u/dropped");
  EXPECT_EQ(manager_->filesFailedTransfer(), 2u);
  EXPECT_EQ(manager_->filesCompletedTransfer(), 1u);
  // Failed files do not hold back the completion: two failures and one success still end in a
  // single report.
  EXPECT_EQ(main_->transfersCompleted, 1);
}

TEST_F(WebDavTransferTest, The501stUploadRunsOnANewSession) {
  // The files f0 to f499 fill the first session exactly. The count is checked before the next
  // report, so a renewal made already after the 500th upload would show as 2 here.
  for (int i = 0; i < 500; ++i) report(prepared("F", "f" + std::to_string(i), "x"));
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(manager_->filesCompletedTransfer(), 500u);
  EXPECT_EQ(manager_->sessionsCreated(), 1u);
  report(prepared("F", "f500", "x"));
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(manager_->sessionsCreated(), 2u);
  // The change of session must not send the file a second time.
  EXPECT_EQ(device_.requestCount("/webdav/jdoe/Laptop/F/f500"), 1);
}

TEST_F(WebDavTransferTest, AStopWhileFilesAreQueuedSendsNothingMoreAndCompletesOnce) {
  // The answer is held back for 300 ms, which leaves the first upload unanswered while the loop
  // below, polling every millisecond, notices the request and the stop is given.
  device_.script("/webdav/jdoe/Laptop/F/slow",
                 {HttpsStandIn::Reply(200, "", {}, std::chrono::milliseconds(300))});
  report(prepared("F", "slow", "a"));
  report(prepared("F", "queued1", "b"));
  report(prepared("F", "queued2", "c"));
  // The engine's end is reported while files are still queued. The stop then drops it along with
  // them, which is why no engine completion is expected below.
  manager_->engineDidCompleteProcessingwithEngineDetails({});
  // The first upload is under way when the stop comes.
  while (device_.requestCount("/webdav/jdoe/Laptop/F/slow") == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A stop given before the first request arrived could leave the device with no request at all,
  // and the expected single PUT would be missing.
  manager_->stopTransferOperation();
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(putPaths(), std::vector<std::string>{"PUT /webdav/jdoe/Laptop/F/slow"});
  EXPECT_EQ(main_->engineCompletions, 0);
  EXPECT_EQ(main_->transfersCompleted, 1);
  // The device did receive the slow file, but an upload that was stopped under way is not reported
  // as uploaded.
  EXPECT_TRUE(main_->uploaded.empty());
}

TEST_F(WebDavTransferTest, NamesReachTheDeviceDecodedExactlyAndUnsafeNamesNeverBuildAPath) {
  // The literal "%20" must come back as these three characters, so the percent sign itself has to
  // be encoded. The "t" after \xA9 also ends that escape; a hex digit in its place would be read
  // as part of it.
  const std::string name = "a b#c?d%20 \xC3\xA9t\xC3\xA9.txt";
  report(prepared("F 1", name, "x"));
  // A parent-folder name or a slash in either part, or an empty folder ID, could lead the path out
  // of its folder. Each of the five pairs must end as a failure without a request.
  for (const auto& [folderId, file] : std::vector<std::pair<std::string, std::string>>{
           {"..", "x"}, {"F", ".."}, {"a/b", "x"}, {"F", "x/y"}, {"", "x"}}) {
    VelmorCoreOperationProgressModel record;
    record.setFilename("/home/u/unsafe");
    record.setFolderID(folderId);
    record.setEncFilename(file);
    report(record);
  }
  manager_->waitUntilQueueIsEmpty();
  EXPECT_EQ(putPaths(), std::vector<std::string>{"PUT /webdav/jdoe/Laptop/F 1/" + name});
  EXPECT_EQ(main_->failed.size(), 5u);
  // Each byte is encoded by itself, so the two-byte é gives %C3%A9. The slash becomes %2F and
  // cannot start a new segment, while the tilde stays as it is.
  EXPECT_EQ(VelmorWifiWebDavTransferManager::encodedSegment("a b#?/\xC3\xA9~"), "a%20b%23%3F%2F%C3%A9~");
}

TEST_F(WebDavTransferTest, ADeviceWithoutThePinnedCertificateGetsNothing) {
  auto other = VelmorWifiWebDavTransferManager::create();
  auto s = settings();
  s.pinnedCertificate = HttpsStandIn::certificates().otherCaCertificateDerBase64;
  std::string error;
  // The other certificate is well formed, so the set-up accepts it. The mismatch comes to light
  // only when the connection is made.
  ASSERT_TRUE(other->initialize(s, error)) << error;
  other->setMainManager(main_);
  const std::string folder = other->wifrArididTempDestination() + "/F";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/secret") << "data";
  VelmorCoreOperationProgressModel record;
  record.setFolderID("F");
  record.setEncFilename("secret");
  other->engineDidRecieveProgressForFileData(record, {});
  other->waitUntilQueueIsEmpty();
  EXPECT_TRUE(device_.requests().empty());
  EXPECT_EQ(main_->failed.size(), 1u);
  EXPECT_EQ(other->filesFailedTransfer(), 1u);
}

// A local-backup manager lets the transfers go when they report their end, on the transfers' own thread.
class ReleasingMainManager final : public WebDavTransferMainManager {
 public:
  void webDavTransferCompleted() override {
    std::lock_guard lock(mutex);
    // This runs inside the manager's own call, so only the test's reference goes here. The manager
    // must stay alive until that call has returned.
    held.reset();
    released = true;
    changed.notify_all();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<VelmorWifiWebDavTransferManager> held;
  bool released = false;
};

TEST_F(WebDavTransferTest, TheManagerMayBeLetGoFromItsOwnReport) {
  const auto releasing = std::make_shared<ReleasingMainManager>();
  // The weak pointer shows when the manager is destroyed without keeping it alive.
  std::weak_ptr<VelmorWifiWebDavTransferManager> watched = manager_;
  manager_->setMainManager(releasing);
  const auto record = prepared("F", "last", "x");
  // The file is prepared before this line because the helper uses the fixture's manager, which is
  // null after the move. From here on the main manager holds the test's only owning reference.
  releasing->held = std::move(manager_);
  releasing->held->engineDidRecieveProgressForFileData(record, {});
  std::unique_lock lock(releasing->mutex);
  ASSERT_TRUE(
      releasing->changed.wait_for(lock, std::chrono::seconds(60), [&] { return releasing->released; }));
  lock.unlock();
  // The last reference goes when that report's work returns, on the queue's thread.
  for (int i = 0; i < 6000 && !watched.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above gives up after 6000 waits of 10 ms, about 60 seconds, so a manager that is
  // never destroyed fails here instead of hanging the run.
  EXPECT_TRUE(watched.expired());
}

TEST_F(WebDavTransferTest, ThePreparedFilesAreReadWithTheProfileUsersRightsOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "the folder is given to another user; run the tests as root";
  const auto user = platform::FileIdentity::User::forName("nobody");
  ASSERT_TRUE(user);
  // Every folder on the way down needs the search permission for others; without it the other user
  // could not reach the prepared files at all.
  for (const std::string& folder : {dir_.path(), dir_.file("root"), dir_.file("root/jdoe")})
    ::chmod(folder.c_str(), 0755);
  auto s = settings();
  s.profileUser = user;
  // The fixture's own manager was set up on the same root without a profile user, so this second
  // one must leave the shared folder with the right owner and mode.
  auto manager = VelmorWifiWebDavTransferManager::create();
  std::string error;
  ASSERT_TRUE(manager->initialize(s, error)) << error;
  manager->setMainManager(main_);
  const std::string folder = manager->wifrArididTempDestination();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, user->uid);
  // The mask takes in the set-ID and sticky bits too, so none of them may be set.
  EXPECT_EQ(info.st_mode & 07777, 0700u);

  // What the user may plant there: a link to root's secret, and a file of root's they were handed.
  const std::string secret = dir_.write("secret", "root only");
  ::chmod(secret.c_str(), 0600);
  std::filesystem::create_directories(folder + "/F1");
  ::chown((folder + "/F1").c_str(), user->uid, user->gid);
  // The link itself lies in the user's folder, but its target can be read by root alone. An upload
  // made with root's rights would send the secret.
  std::filesystem::create_symlink(secret, folder + "/F1/leak");
  // No chmod restricts this file; it differs from "own" in its owner, which stays root.
  std::ofstream(folder + "/F1/roots") << "root's file";
  std::ofstream(folder + "/F1/own") << "the user's file";
  ::chown((folder + "/F1/own").c_str(), user->uid, user->gid);
  for (const std::string name : {"leak", "roots", "own"}) {
    VelmorCoreOperationProgressModel record;
    record.setFilename("/home/u/" + name);
    record.setFolderID("F1");
    record.setEncFilename(name);
    manager->engineDidRecieveProgressForFileData(record, {});
  }
  manager->waitUntilQueueIsEmpty();
  EXPECT_EQ(putPaths(), std::vector<std::string>{"PUT /webdav/jdoe/Laptop/F1/own"});
  EXPECT_EQ(main_->uploaded, std::vector<std::string>{"own"});
  ASSERT_EQ(main_->failed.size(), 2u);
  EXPECT_EQ(main_->failed[0].errorFileName(), "/home/u/leak");
  EXPECT_EQ(main_->failed[1].errorFileName(), "/home/u/roots");
}

// The fixture is not used because its set-up needs an initialization that succeeds. No server runs
// either: each case has to fail before anything is sent.
TEST(WebDavTransferSetUpTest, AnUnprotectedAddressOrAMissingCertificateIsRefused) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("root/jdoe"));
  struct Case {
    const char* url;
    const char* certificate;
  };
  // The cases keep bare pointers into this string, so it has to outlive the loop.
  const std::string pin = HttpsStandIn::certificates().caCertificateDerBase64;
  for (const Case c :
       {Case{"http://192.168.1.2/webdav/%@/%@/%@/%@", pin.c_str()},
        Case{"https://192.168.1.2/webdav/%@/%@/%@/%@", ""},
        Case{"https://192.168.1.2/webdav/%@/%@/%@/%@", "bm90IGEgY2VydGlmaWNhdGU="}, Case{"", pin.c_str()}}) {
    SCOPED_TRACE(c.url);
    auto manager = VelmorWifiWebDavTransferManager::create();
    VelmorWifiWebDavTransferManager::Settings s;
    s.urlTemplate = c.url;
    s.pinnedCertificate = c.certificate;
    s.userName = "jdoe";
    s.engineDestination = "/media/Disk/jdoe/Laptop";
    s.rootUserFolder = dir.file("root/jdoe");
    std::string error;
    EXPECT_FALSE(manager->initialize(s, error));
    // A wrong certificate gives the same error as a wrong address, so callers cannot tell the two
    // apart by the text.
    EXPECT_EQ(error, VelmorWifiWebDavTransferManager::kRefusedTemplate);
  }
  // The refusal comes before any folder is made. A successful initialization would have used this
  // path for the prepared files.
  EXPECT_FALSE(TempDir::exists(dir.file("root/jdoe/TempWifrArididLocation")));
}

}  // namespace
}  // namespace velmor::daemon
