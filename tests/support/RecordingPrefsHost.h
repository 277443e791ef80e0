// A preference screens' host that records what the screens send and post, answers questions from a
// script, and plays the signed-in account the test sets. Main thread only.
#pragma once

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/prefs/PrefsHost.h"

namespace testsupport {

// Queries hand back public fields the test sets beforehand, and commands append their arguments to
// public vectors, so a test reads the effects straight from the fields. Commands do not feed back
// into queries: startEnumerationForFiles leaves enumerationRunning as it was, so a test that needs
// the running state sets it itself.
class RecordingPrefsHost : public velmor::app::PrefsHost {
 public:
  std::string account = "ann@example.com";
  std::string console = "ann";
  bool zts = true;
  bool dedupServer = false;
  bool dedupUser = false;
  bool dedupDone = true;
  bool backupRunning = false;
  bool excludeWindowVisible = false;
  int bandwidthWindowCloses = 0;
  bool enumerationRunning = false;
  std::string plan;
  std::string access;
  std::deque<int> answers;  // the next questions' answers; 1 when none is left

  struct Post {
    std::string name;
    platform::PlistDict userInfo;
  };
  std::vector<nlohmann::json> sent;
  std::vector<std::string> channels;
  std::vector<Post> posts;
  std::vector<std::vector<std::string>> enumerations;
  std::vector<std::string> questions;
  std::vector<std::string> alerts;
  std::vector<std::string> refreshes;
  std::vector<std::string> traces;
  // One entry per call, repeated values included: dirty, dirty, saved gives true, true, false, and
  // back() is the latest state.
  std::vector<bool> dirtyMarks;
  std::vector<bool> savedNotices;  // the saved notice shown (true) and hidden (false), in order

  std::string accountUserName() const override { return account; }
  std::string consoleUserName() const override { return console; }
  bool isZTSUser() const override { return zts; }
  bool isDedupServer() const override { return dedupServer; }
  bool isDedupUser() const override { return dedupUser; }
  bool dedupStatus() const override { return dedupDone; }
  std::string planType() const override { return plan; }
  std::string accessType() const override { return access; }
  // Keeps a copy of the whole message; the integer argument is not recorded.
  void sendData(const nlohmann::json& message, int) override { sent.push_back(message); }
  void updateDetailsServer(const std::string& channel) override { channels.push_back(channel); }
  void postDistributed(const std::string& name, const platform::PlistDict& info) override {
    posts.push_back({name, info});
  }
  bool isAnyBackupRinning() const override { return backupRunning; }
  bool isBackupsetEnumerationInProgress() const override { return enumerationRunning; }
  void startEnumerationForFiles(const std::vector<std::string>& files) override { enumerations.push_back(files); }
  bool isExcludeWindowVisible() const override { return excludeWindowVisible; }
  void closeBandwidthWindow() override { ++bandwidthWindowCloses; }
  // The question is recorded before the script is consulted, so unscripted questions show up in
  // questions too. With answers {2, 0}, three calls return 2, 0 and then 1. The offered choices
  // are ignored, so a scripted number is not checked against them.
  int ask(const std::string& message, const std::vector<std::string>&) override {
    questions.push_back(message);
    if (answers.empty()) return 1;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void alert(const std::string& message) override { alerts.push_back(message); }
  void refreshRestore(const std::string& what) override { refreshes.push_back(what); }
  void trace(const std::string& line) override { traces.push_back(line); }
  void setSettingsDirty(bool dirty) override { dirtyMarks.push_back(dirty); }
  void setSavedNoticeShown(bool shown) override { savedNotices.push_back(shown); }

  // The messages of a type sent so far.
  std::vector<nlohmann::json> sentOfType(const std::string& type) const {
    std::vector<nlohmann::json> out;
    // A message without a type reads as the empty string instead of failing, so it is skipped for
    // a named type. value() throws on JSON that is not an object, so this expects objects in sent.
    for (const auto& message : sent)
      if (message.value("type", "") == type) out.push_back(message);
    return out;
  }
  int postsNamed(const std::string& name) const {
    int n = 0;
    // The comparison adds 1 for an exact, case-sensitive match and 0 otherwise.
    for (const auto& post : posts) n += post.name == name;
    return n;
  }
};

}  // namespace testsupport
