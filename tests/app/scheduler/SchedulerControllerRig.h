// The schedule editor's controller on temporary files, a manual clock and a host that records what the
// editor asks of the rest of the application, answers its questions from a script and hands its schedule
// changes to the daemon's stand-in.
#pragma once

#include <deque>
#include <map>

#include "app/scheduler/SchedulerController.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"
#include "tests/app/scheduler/SchedulerTestRig.h"
#include "tests/support/MainQueuePump.h"

namespace velmor::app::schedtest {

class RecordingHost : public SchedulerHost {
 public:
  // The message is recorded before the daemon sees it, so one that fails to go out is in the list
  // too. With no daemon function set, each send counts as gone out.
  bool sendData(const nlohmann::json& message, int tag) override {
    sent.push_back({message, tag});
    return daemon ? daemon(message) : true;
  }
  void setSchedulerMiniHeadingString(const std::string& heading, const std::optional<std::string>& user) override {
    this->heading = heading;
    headingUser = user;
  }
  // Counts each call, so a test can notice a refresh that sets the same text again.
  void setNextScheduleString(const std::string& text,
                             std::optional<std::chrono::system_clock::time_point> time) override {
    next = text;
    nextTime = time;
    ++nextCount;
  }
  void displayTabHeaderButtons(bool show) override { headerButtons = show; }
  void setSaveChangesBoxHidden(bool hidden) override { savedNoticeHidden = hidden; }
  void showNote(const std::string& text, const std::string& more) override { notes.push_back(text + " " + more); }
  // Only the backup screen can be made to look busy; for the others the answer is false whatever
  // the flag says.
  bool runsScheduledOperation(Screen screen) const override { return screen == Screen::backup && backupRunsScheduled; }
  void stopProcess(Screen screen) override { stopped.push_back(screen); }
  void sendScheduleStopForUser(Screen screen, const std::string& account) override {
    stopSent.emplace_back(screen, account);
  }
  int checkForTrustedIPBeforeScheduleRestore() override {
    ++trustChecks;
    return trusted;
  }
  void upgrade() override { ++upgrades; }
  bool isParentAccount() const override { return parentAccount; }
  bool monitorRuns() const override { return monitor; }
  void launchMonitor() override { ++monitorStarts; }
  // Takes the scripted answers in order and falls back to 0 when they run out: with {1, 2} queued,
  // three questions get 1, 2 and 0. The offered choices are not recorded.
  int ask(const std::string& message, const std::vector<std::string>&) override {
    asked.push_back(message);
    if (answers.empty()) return 0;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void trace(const std::string& line) override { traces.push_back(line); }

  // The daemon's end of the link; false: the message did not go out.
  std::function<bool(const nlohmann::json&)> daemon;
  std::vector<std::pair<nlohmann::json, int>> sent;
  std::string heading, next;
  std::optional<std::string> headingUser;
  std::optional<std::chrono::system_clock::time_point> nextTime;
  int nextCount = 0;
  // Empty until the editor makes the call, so a test can tell "never asked" from "asked with
  // false".
  std::optional<bool> headerButtons, savedNoticeHidden;
  bool backupRunsScheduled = false;
  std::vector<Screen> stopped;
  std::vector<std::pair<Screen, std::string>> stopSent;
  int trusted = 1, trustChecks = 0, upgrades = 0, monitorStarts = 0;
  bool monitor = false;
  bool parentAccount = false;
  std::vector<std::string> asked;
  std::deque<int> answers;
  std::vector<std::string> traces;
  std::vector<std::string> notes;
};

// The options' functions capture this fixture and read its members when called, so a test may
// change account_, files_ or daemonUp_ at any time and the editor sees it on its next call.
class ControllerTest : public SchedulerTest {
 protected:
  ControllerTest() {
    files_.archive = archive_;
    files_.statusFile = dir_.file("SchedulerStatus.txt");
    files_.lastOperationStatus = dir_.file("lastOperationStatus.plist");
    files_.lockFile = dir_.file("LockDetails.plist");
    files_.monitorMarker = dir_.file("share/viewManageScheduleJobs");
    files_.references = files();
    files_.notifications = {dir_.file("Notification.plist"), dir_.file("Cutoff.plist"), dir_.file("App.plist")};
    SchedulerController::Options& options = options_;
    options.clock = clock_;
    options.account = [this] { return account_; };
    options.files = [this](const ScheduleAccount&) { return files_; };
    // An unknown key is answered with the key itself, so a text missing from this table shows up
    // by name.
    options.text = [](const std::string& key) {
      static const std::map<std::string, std::string> values = {
          {"ScheduleProgress", "com.velmor.ScheduleProgress"},
          {"ManageScheduledJobsNotification", "com.velmor.ManageScheduledJobs"},
          {"updateSchedularUI", "com.velmor.updateSchedularUI"},
          {"ApplicationName", "Velmor"},
          {"HelpWebHost", "help.example.com"}};
      const auto it = values.find(key);
      return it == values.end() ? key : it->second;
    };
    options.post = [this](const std::string& name, const platform::PlistDict& info) { posted.emplace_back(name, info); };
    // Keeps one callback per name. A later registration replaces the earlier one, so after
    // remake() a name that the new editor observes leads to that editor.
    options.observe = [this](const std::string& name, std::function<void()> callback) {
      observers[name] = std::move(callback);
    };
    options.openUrl = [this](const std::string& address) { opened.push_back(address); };
    host_.daemon = [this](const nlohmann::json& message) {
      if (!daemonUp_) return false;
      daemon_.archive = files_.archive;
      // The answer goes to whichever editor controller_ holds at that moment, and it arrives while
      // the editor is still inside its send.
      if (const auto answer = daemon_.answer(message)) controller_->scheduleChangeAnswered(*answer);
      return true;
    };
    // Comes last because the editor is built from the options, which must be complete by then.
    remake();
  }

  // A new editor on the same files, as in a new run of the program.
  void remake() {
    controller_ = std::make_unique<SchedulerController>(options_);
    // The host is set after construction, so nothing the constructor does can show up in the
    // host's records.
    controller_->setHost(&host_);
  }

  SchedulerController& editor() { return *controller_; }
  SchedulerForm& form() { return controller_->form(); }
  // Runs what the timers posted to the main queue so far.
  void drain() {
    bool done = false;
    platform::DispatchQueue::main()->async([&] { done = true; });
    ASSERT_TRUE(pump_.runUntil([&] { return done; }));
  }
  // Moving the clock only makes timers due. What they post to the main queue still has to run, so
  // the queue is drained before the test looks at the result.
  void advance(std::chrono::seconds by) {
    clock_->advance(by);
    drain();
  }
  // Messages without a type read as an empty string and are passed over, without an exception.
  std::vector<nlohmann::json> messages(const std::string& type) const {
    std::vector<nlohmann::json> found;
    for (const auto& [message, tag] : host_.sent)
      if (message.value("type", "") == type) found.push_back(message);
    return found;
  }
  void writeLocks(const platform::PlistDict& locks) {
    ASSERT_TRUE(platform::PropertyList::writeFile(files_.lockFile, platform::PlistValue(locks)));
  }

  testsupport::MainQueuePump pump_;
  SchedulerController::Options options_;
  SchedulerController::Files files_;
  RecordingHost host_;
  std::vector<std::pair<std::string, platform::PlistDict>> posted;
  std::map<std::string, std::function<void()>> observers;
  std::vector<std::string> opened;
  // Declared last and so destroyed first, while the host, the options and the queue pump it was
  // given still exist.
  std::unique_ptr<SchedulerController> controller_;
};

}  // namespace velmor::app::schedtest
