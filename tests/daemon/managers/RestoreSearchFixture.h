// A restore search against the storage-utility stand-in: a resource whose paths lie in a temporary folder,
// an account, a profile (this process's user unless a test names another), the restore's serial queue, a
// hand-moved clock and a delegate that records what it hears. Helpers move the clock second by second until
// a condition holds, and write the search's output and error files the way a running utility would.
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/apphelpers/VelmorOperationErrorDataModel.h"
#include "common/foundation/VDSupportFileManager.h"
#include "common/foundation/VelmorUserData.h"
#include "daemon/managers/VelmorRestoreSearchController.h"
#include "platform/Clock.h"
#include "platform/DispatchQueue.h"
#include "platform/PlistValue.h"
#include "platform/PropertyList.h"
#include "tests/support/FakeDaemonServices.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace restore_search_test {

using velmor::daemon::RestoreSearchEntry;
using velmor::daemon::VelmorRestoreSearchController;

// Records every call, and whether each came on the search's queue.
class RecordingSearchDelegate : public velmor::daemon::VelmorSearchControllerDelegateProtocol {
 public:
  explicit RecordingSearchDelegate(std::shared_ptr<platform::DispatchQueue> queue)
      : queue_(std::move(queue)) {}

  void searchDidStart(VelmorRestoreSearchController&) override { note("start"); }
  void searchDidReceiveData(const std::vector<RestoreSearchEntry>& data,
                            VelmorRestoreSearchController&) override {
    note("data " + std::to_string(data.size()));
    std::lock_guard lock(mutex_);
    entries_.insert(entries_.end(), data.begin(), data.end());
  }
  void searchDidRefuseItem(const velmor::VelmorOperationErrorDataModel& error,
                           VelmorRestoreSearchController&) override {
    note("refused");
    std::lock_guard lock(mutex_);
    refused_.push_back(error);
  }
  void searchDidFinishSuccessfully(VelmorRestoreSearchController&) override { note("finish"); }
  void searchDidFailWithError(std::string_view error, VelmorRestoreSearchController&) override {
    note("fail");
    std::lock_guard lock(mutex_);
    failures_.emplace_back(error);
  }
  void searchDidCancel(VelmorRestoreSearchController&) override { note("cancel"); }
  void setMIsDBConnectionFailed(bool failed) override { note(failed ? "db failed" : "db ok"); }
  std::int32_t operationDetailedType() override { return detailedType; }
  std::string snapShotEndDate() override { return snapshotEnd; }

  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // How often an event was heard.
  int count(const std::string& event) const {
    const auto all = events();
    return static_cast<int>(std::count(all.begin(), all.end(), event));
  }
  // Whether the search has ended (finished, failed or cancelled).
  bool ended() const { return count("finish") + count("fail") + count("cancel") > 0; }
  std::vector<RestoreSearchEntry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) out.push_back(entry.count("FileName") ? entry.at("FileName") : "-");
    return out;
  }
  std::vector<velmor::VelmorOperationErrorDataModel> refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }
  std::vector<std::string> failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  bool allOnQueue() const {
    std::lock_guard lock(mutex_);
    return allOnQueue_;
  }

  std::int32_t detailedType = 2;
  std::string snapshotEnd;

 private:
  void note(std::string event) {
    std::lock_guard lock(mutex_);
    if (!queue_->isCurrent()) allOnQueue_ = false;
    events_.push_back(std::move(event));
  }

  std::shared_ptr<platform::DispatchQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
  std::vector<RestoreSearchEntry> entries_;
  std::vector<velmor::VelmorOperationErrorDataModel> refused_;
  std::vector<std::string> failures_;
  bool allOnQueue_ = true;
};

class RestoreSearchTest : public ::testing::Test {
 protected:
  static constexpr const char* kAccount = "JDoe";
  static constexpr const char* kServer = "srv.example";

  RestoreSearchTest() { useProfile(currentUserName(), dir_.file("profile-home")); }

  static std::string currentUserName() {
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : "";
  }

  // The profile whose user the runs go as; its user folder lies below `home`.
  void useProfile(const std::string& profile, const std::string& home) {
    home_ = home;
    resource_.reset();
    resource_ = std::make_unique<testsupport::TestResource>(platform::PlistDict{
        {"UserFolder", home + "/velmor/%2$@"},
        {"ExecuterPathZTS", testsupport::StandInUtility::program()},
        {"DefaultDBSizeFile", dir_.file("DefaultDBSize.plist")},
        {"SearchRefFilePath", home + "/SearchRef"},
        {"LDBLocalFolder", "%@/Velmor/%@/LDB"},
        {"InteractiveTraceFilePath", dir_.file("interactive.log")},
        {"AppInterfaceTraceFilePath", dir_.file("appinterface.log")},
    });
    files_ = std::make_shared<velmor::VDSupportFileManager>();
    files_->setVelmorUserName(kAccount);
    files_->setProfileName(profile);
    files_->setDestinationDrive(dir_.file("drive"));
    makeController();
  }

  void makeController() {
    user_ = std::make_shared<velmor::VelmorUserData>();
    user_->setUserName(kAccount);
    user_->setZTSServerIP(kServer);
    user_->setPort("--port=443");
    user_->setEncodedPwd("encoded-password");
    user_->setEncodedPrivKey("encoded-key");
    user_->setIsZTSUser(true);
    user_->setServerRoot("device-root");
    controller_ = VelmorRestoreSearchController::initForUser(user_, queue_, clock_);
    delegate_ = std::make_shared<RecordingSearchDelegate>(queue_);
    controller_->setDelegate(delegate_);
    controller_->setExecutorPath(testsupport::StandInUtility::program());
    controller_->setMVDSupportFileManger(files_);
    controller_->setSearchKey("");
  }

  std::string searchFolder() const { return home_ + "/velmor/" + kAccount + "/Operation/RestoreSearch"; }
  std::string outputFile() const { return searchFolder() + "/OutData.txt"; }
  std::string errorFile() const { return searchFolder() + "/ErrorData.txt"; }

  // The threshold the application keeps; nullopt removes the file.
  void setThreshold(const std::optional<platform::PlistDict>& content) {
    if (content)
      ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("DefaultDBSize.plist"),
                                                    platform::PlistValue(*content)));
    else
      std::remove(dir_.file("DefaultDBSize.plist").c_str());
  }

  // A file as the stand-in keeps it after an upload of the account.
  void store(const std::string& path, const std::string& content = "data") {
    utility_.dir().write("server/jdoe/home" + path, content);
  }

  // One second of the clock, and what it set off on the queue.
  void second() {
    clock_->advance(std::chrono::seconds(1));
    queue_->sync([] {});
  }
  // Moves the clock until the condition holds; false when it never does (a bound against a hanging test).
  bool runUntil(const std::function<bool()>& condition, int seconds = 600) {
    for (int i = 0; i < seconds; ++i) {
      queue_->sync([] {});
      if (condition()) return true;
      second();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    queue_->sync([] {});
    return condition();
  }
  // Lets a few more seconds pass, for tests that check that nothing more happens.
  void idle(int seconds = 5) {
    for (int i = 0; i < seconds; ++i) second();
  }
  bool runUntilEnded() {
    return runUntil([this] { return delegate_->ended(); });
  }

  // Text as the running utility writes it to its files.
  void emitOutput(const std::string& text) const { append(outputFile(), text); }
  void emitError(const std::string& text) const { append(errorFile(), text); }
  static void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << text;
  }
  // One search hit as the utility prints it.
  static std::string hit(const std::string& name, const std::string& version = "1") {
    return "<item fname=\"" + name + "\" size=\"4\" file_ver=\"" + version +
           "\" mod_time=\"1700000000\" in_trash=\"0\" ref_id=\"77\" restype=\"F\" />\n";
  }

  // Call n's arguments with the secret files' paths left out (they differ on every run).
  std::vector<std::string> argumentsOf(int call) const {
    const auto record = utility_.call(call);
    if (!record) return {"no call " + std::to_string(call)};
    std::vector<std::string> out{record->command};
    for (const std::string& argument : record->arguments) {
      std::string shown = argument;
      for (const std::string prefix : {"--password-file=", "--pvt-key=", "--o=", "--e="})
        if (argument.rfind(prefix, 0) == 0 && argument.size() > prefix.size()) shown = prefix + "<path>";
      out.push_back(shown);
    }
    return out;
  }
  bool hasArgument(int call, const std::string& argument) const {
    const auto record = utility_.call(call);
    return record &&
           std::find(record->arguments.begin(), record->arguments.end(), argument) != record->arguments.end();
  }

  testsupport::TempDir dir_;
  testsupport::StandInUtility utility_;
  testsupport::FakeDaemonServices::Scoped services_;
  std::unique_ptr<testsupport::TestResource> resource_;
  std::string home_;
  std::shared_ptr<platform::DispatchQueue> queue_ = platform::DispatchQueue::serial("restore-search-test");
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  std::shared_ptr<velmor::VDSupportFileManager> files_;
  std::shared_ptr<velmor::VelmorUserData> user_;
  std::shared_ptr<VelmorRestoreSearchController> controller_;
  std::shared_ptr<RecordingSearchDelegate> delegate_;
};

}  // namespace restore_search_test
