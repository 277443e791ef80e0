#include "monitor/commands/ContinuousProtectionSwitch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <vector>

#include "common/foundation/AccountSettingChange.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::monitor::ContinuousProtectionSwitch;

// The fixture owns everything the switch reads or changes, so a test alters the next selection by
// assigning a field. The callbacks hold the fixture's address, so a switch from make() must not
// outlive the test.
class ContinuousProtectionSwitchTest : public ::testing::Test {
 protected:
  // Answers, the signed-in name and the link state are read when a callback runs, not when the
  // switch is made. One switch can therefore serve a whole test while those fields change between
  // selections.
  ContinuousProtectionSwitch make() {
    ContinuousProtectionSwitch::Files files{dir.file("users/%@/CDP.plist"), dir.file("users/%@/LockDetails.plist"),
                                            dir.file("InternalSupport"), dir.file("users/%@/UserInfo.plist")};
    ContinuousProtectionSwitch::Ui ui;
    ui.panel = [this](const std::string& message, const std::string&, const std::optional<std::string>&) {
      panels.push_back(message);
      return panelAnswer;
    };
    ui.question = [this](const std::string&, const std::string& message) {
      questions.push_back(message);
      return answerYes;
    };
    ui.displayWindowWithAlertMsg = [this](const std::string& text) { messages.push_back(text); };
    ui.postLoadPreferences = [this] { ++posts; };
    ContinuousProtectionSwitch::Account account;
    // This name differs on purpose from signedIn: if the switch took the wrong one for a path, it
    // would miss the file the test wrote.
    account.loginDetails = [] { return platform::PlistDict{{"Username", std::string("ann")}}; };
    account.previouslyLoggedInUser = [this] { return signedIn; };
    account.consoleUserName = [] { return std::string("ann-profile"); };
    account.applicationFullName = "Velmor";
    return ContinuousProtectionSwitch(files, ui, account, item, [this](const json& message, int tag) {
      // Recorded before delivery is decided, so sent also holds messages that failed for want of a
      // link.
      sent.push_back({message, tag});
      if (message["type"] == velmor::AccountSettingChange::kType) daemonStores(message);
      return linkUp;
    });
  }
  // The daemon's part: the change it reads, stored in the account's settings file.
  void daemonStores(const json& message) {
    std::string why;
    // A failed ASSERT leaves this function alone; the sender still returns linkUp and the test
    // runs on with the failure noted.
    const auto change = velmor::AccountSettingChange::fromData(message.at("data"), why);
    ASSERT_TRUE(change) << why;
    EXPECT_EQ(change->setting, velmor::AccountSettingChange::Setting::continuousProtection);
    EXPECT_EQ(change->profileName, "ann-profile");
    // The checks above also run with the link down, so an undeliverable change must still be well
    // formed; the file simply keeps its old value.
    if (!linkUp) return;
    // The path comes from the message's own user name, so a change sent for another account would
    // not show in storedEnabled(). Keys are merged into the file, which is how a stored Frequency
    // survives.
    ASSERT_TRUE(platform::LockedPlist::update(dir.file("users/" + change->userName + "/CDP.plist"), [&](platform::PlistDict& d) {
      for (const auto& [key, value] : change->values) d[key] = value;
      d["Username"] = platform::PlistValue(change->userName);
    }));
  }
  // Sets this one key behind the switch's back, which lets a test make the file and the item's
  // tick disagree.
  void writeSettings(const std::string& enabled) {
    ASSERT_TRUE(platform::LockedPlist::update(dir.file("users/ann@example.com/CDP.plist"), [&](platform::PlistDict& d) {
      d["Enabled"] = platform::PlistValue(enabled);
    }));
  }
  std::string storedEnabled() {
    const auto settings = platform::LockedPlist::read(dir.file("users/ann@example.com/CDP.plist"));
    return settings ? settings->at("Enabled").stringValue() : "(none)";
  }
  std::vector<std::string> sentTypes() const {
    std::vector<std::string> types;
    for (const auto& [message, tag] : sent) types.push_back(message["type"]);
    return types;
  }

  testsupport::TempDir dir;
  QAction item{"Continuous Data Protection"};
  std::string signedIn = "ann@example.com";
  // 0 is Cancel in the internal-support panel.
  int panelAnswer = 1;
  bool answerYes = true;
  std::vector<std::string> panels, questions, messages;
  int posts = 0;
  bool linkUp = true;
  std::vector<std::pair<json, int>> sent;
};

TEST_F(ContinuousProtectionSwitchTest, YesHasTheDaemonStoreTheSwitchOnlyWhenTheStoredStateChanges) {
  // Qt lets only a checkable action be checked, so without this the tick could not be observed.
  item.setCheckable(true);
  dir.write("users/ann@example.com/.keep", "");
  writeSettings("0");
  ASSERT_TRUE(platform::LockedPlist::update(dir.file("users/ann@example.com/CDP.plist"),
                                            [](platform::PlistDict& d) { d["Frequency"] = platform::PlistValue("30"); }));
  auto protection = make();
  protection.ContinuousDataProtectionSelected();
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("Would you like to enable Continuous Data Protection?"), std::string::npos);
  EXPECT_TRUE(item.isChecked());
  // The root's file changes only through the daemon, with the stored frequency kept.
  ASSERT_EQ(sentTypes(), (std::vector<std::string>{velmor::AccountSettingChange::kType, "RemoteManage"}));
  EXPECT_EQ(storedEnabled(), "1");
  const auto settings = platform::LockedPlist::read(dir.file("users/ann@example.com/CDP.plist"));
  EXPECT_EQ(settings->at("Username").stringValue(), "ann@example.com");
  EXPECT_EQ(settings->at("Frequency").stringValue(), "30");
  EXPECT_EQ(sent[1].first["data"], (json{{"Profile", "ann-profile"}, {"ChannelType", "Settings"}}));
  EXPECT_EQ(posts, 1);

  // The file already says off while the item shows on: switching off stores nothing.
  writeSettings("0");
  // Cleared to show this selection alone. The item is on, so off is wanted; the file already holds
  // "0", so no setting change goes out, yet the RemoteManage message still does.
  sent.clear();
  protection.ContinuousDataProtectionSelected();
  EXPECT_NE(questions.back().find("only at the next scheduled time"), std::string::npos);
  EXPECT_FALSE(item.isChecked());
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"RemoteManage"}));

  // A change that cannot reach the daemon leaves the item as it was, tells the web console nothing and
  // says so to the person.
  linkUp = false;
  // The item is off and the file holds "0", so "1" is wanted and a change is attempted. The sender
  // returns false, and the RemoteManage message must not follow.
  sent.clear();
  messages.clear();
  protection.ContinuousDataProtectionSelected();
  EXPECT_FALSE(item.isChecked());
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{velmor::AccountSettingChange::kType}));
  EXPECT_EQ(storedEnabled(), "0");
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "Your change to the settings was not saved. The backup service could not be reached."}));
  linkUp = true;

  // "No" changes nothing.
  answerYes = false;
  sent.clear();
  protection.ContinuousDataProtectionSelected();
  EXPECT_FALSE(item.isChecked());
  EXPECT_EQ(storedEnabled(), "0");
  // Failed sends are recorded too, so an empty list means that nothing was even attempted.
  EXPECT_TRUE(sent.empty());
}

TEST_F(ContinuousProtectionSwitchTest, ThePlanTheInternalSupportQuestionAndNoSettingsFileStopTheSwitch) {
  item.setCheckable(true);
  // A read-only unlimited plan: the plan's message, the item off, no question.
  dir.write("users/ann/.keep", "");
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("users/ann/UserInfo.plist"),
      platform::PlistValue(platform::PlistDict{{"plan_type", std::string("Unlimited")},
                                               {"access_type", std::string("ReadOnly")}})));
  auto protection = make();
  // Ticked beforehand so that the plan's refusal has to clear it; an item already off would prove
  // nothing.
  item.setChecked(true);
  protection.ContinuousDataProtectionSelected();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_NE(panels[0].find("does not allow data backup"), std::string::npos);
  EXPECT_FALSE(item.isChecked());
  EXPECT_TRUE(questions.empty());
  // Removed so that the following steps get past the plan check.
  std::filesystem::remove(dir.file("users/ann/UserInfo.plist"));

  // An internal-support installation asks before switching on; "Cancel" leaves it off.
  dir.write("InternalSupport", "");
  panelAnswer = 0;
  protection.ContinuousDataProtectionSelected();
  EXPECT_NE(panels.back().find("INTERNAL SUPPORT USE"), std::string::npos);
  EXPECT_TRUE(questions.empty());
  // Switching off never asks it.
  item.setChecked(true);
  // The panel list already holds the plan's and the internal-support messages, so the check is
  // that its length stays the same.
  const auto asked = panels.size();
  protection.ContinuousDataProtectionSelected();
  EXPECT_EQ(panels.size(), asked);
  // Counts from the start of the test: the plan's refusal and the Cancel added no question, and
  // this switching off adds the first.
  EXPECT_EQ(questions.size(), 1u);

  // No settings file: "Yes" flips nothing and sends nothing, and makes no file.
  EXPECT_TRUE(item.isChecked());
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("users/ann@example.com/CDP.plist")));
  EXPECT_EQ(posts, 0);

  // Nobody signed in: the sign-in message.
  signedIn.clear();
  // With the marker left in place, switching on could stop at the panel, which still answers 0.
  std::filesystem::remove(dir.file("InternalSupport"));
  item.setChecked(false);
  protection.ContinuousDataProtectionSelected();
  // Exactly one message also shows that the earlier steps, the missing settings file included,
  // displayed none.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Login to the Velmor application and enable Continuous backup feature.");
}

TEST_F(ContinuousProtectionSwitchTest, TheTickFollowsTheSettingsAndTheConsolesLock) {
  item.setCheckable(true);
  auto protection = make();
  // Without files the item stays as it is.
  item.setChecked(true);
  protection.checkAndUpdateCDPState();
  EXPECT_TRUE(item.isChecked());
  EXPECT_TRUE(item.isEnabled());

  dir.write("users/ann@example.com/.keep", "");
  writeSettings("0");
  // The tick and the lock are set against the item's present state, on and enabled, so both must
  // change; the next step reverses both.
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("users/ann@example.com/LockDetails.plist"),
                                                platform::PlistValue(platform::PlistDict{{"chk_cdp", true}})));
  protection.checkAndUpdateCDPState();
  EXPECT_FALSE(item.isChecked());
  EXPECT_FALSE(item.isEnabled());
  writeSettings("1");
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("users/ann@example.com/LockDetails.plist"),
                                                platform::PlistValue(platform::PlistDict{{"chk_cdp", false}})));
  protection.checkAndUpdateCDPState();
  EXPECT_TRUE(item.isChecked());
  EXPECT_TRUE(item.isEnabled());
}

}  // namespace
