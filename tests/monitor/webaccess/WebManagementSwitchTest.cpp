#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "monitor/webaccess/WebManagementSwitch.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using nlohmann::json;
using velmor::monitor::WebManagementSwitch;

class WebManagementSwitchTest : public ::testing::Test {
 protected:
  WebManagementSwitchTest() { signIn(false); }

  void signIn(bool storage) {
    this->storage = storage;
    details = platform::PlistDict{{"VelmorUsername", platform::PlistValue(std::string("ann@example.com"))},
                                  {"Username", platform::PlistValue(std::string("ann"))},
                                  {"DunmeerUserName", platform::PlistValue(std::string("ann@example.com"))}};
    previous = "ann@example.com";
  }
  std::unique_ptr<WebManagementSwitch> make() {
    WebManagementSwitch::Files files{dir.file("home/KeepAlive"),      dir.file("home/RsyncKeepAlive"),
                                     dir.file("home/cfg/WebManagement.plist"), dir.file("home/cfg/WebStatus.plist"),
                                     dir.file("InternalSupport"),     dir.file("users/%@/UserInfo.plist"),
                                     dir.file("home/%@.disconnected"), dir.file("users/%@/CDP.plist")};
    WebManagementSwitch::Ui ui;
    ui.panel = [this](const std::string& message, const std::string&, const std::optional<std::string>&) {
      panels.push_back(message);
      return panelAnswer;
    };
    ui.displayWindowWithAlertMsg = [this](const std::string& text) { alerts.push_back(text); };
    WebManagementSwitch::Account account;
    account.loginDetails = [this] { return details; };
    account.isZTSUser = [this](const std::string& name) { return storage && !name.empty(); };
    account.previouslyLoggedInUser = [this] { return previous; };
    account.consoleUserName = [] { return std::string("ann"); };
    account.applicationFullName = "Velmor";
    return std::make_unique<WebManagementSwitch>(files, ui, account, item, protection,
                                                 [this](const json& message, int tag) {
                                                   sent.push_back(message);
                                                   EXPECT_EQ(tag, 0);
                                                   return true;
                                                 });
  }
  void writeState(const std::optional<std::string>& entry) {
    platform::PlistDict states;
    if (entry) states["ann@example.com"] = platform::PlistValue(*entry);
    dir.write("home/cfg/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("home/cfg/WebManagement.plist"), platform::PlistValue(states)));
  }
  void writeStatus(const std::string& userState) {
    platform::PlistDict fields{{"User_State", platform::PlistValue(userState)}};
    platform::PlistDict status{{"ann@example.com", platform::PlistValue(fields)}};
    dir.write("home/cfg/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("home/cfg/WebStatus.plist"), platform::PlistValue(status)));
  }
  void restrictPlan() {
    platform::PlistDict info{{"plan_type", platform::PlistValue(std::string("Unlimited"))},
                             {"access_type", platform::PlistValue(std::string("ReadOnly"))}};
    dir.write("users/ann/.keep", "");
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("users/ann/UserInfo.plist"), platform::PlistValue(info)));
  }
  std::string entry() const {
    auto states = platform::PropertyList::readDictionary(dir.file("home/cfg/WebManagement.plist"));
    if (!states || !states->count("ann@example.com")) return "(none)";
    return states->at("ann@example.com").stringValue();
  }
  bool flag(bool storageFlag) const {
    return testsupport::TempDir::exists(dir.file(storageFlag ? "home/KeepAlive" : "home/RsyncKeepAlive"));
  }

  testsupport::TempDir dir;
  std::optional<platform::PlistDict> details;
  bool storage = false;
  std::string previous;
  int panelAnswer = 1;
  std::vector<std::string> panels, alerts;
  std::vector<json> sent;
  QAction item{QStringLiteral("Disable Web Access")};
  QAction protection{QStringLiteral("Continuous Data Protection")};
};

TEST_F(WebManagementSwitchTest, TheConsistencyPassBringsTheItemAndTheFlagFileIntoLineWithTheEntry) {
  const struct {
    std::optional<std::string> entry;
    bool magic, disconnected, plan;
    std::string status;
    bool checked, flagWritten;
    std::string entryAfter;
  } cases[] = {
      {std::nullopt, false, false, false, "", false, false, "(none)"},
      {"1", false, false, false, "", true, true, "1"},
      {"0", false, false, false, "", false, false, "0"},
      // An entry that is neither leaves the item and the flag as they were.
      {"7", false, false, false, "", false, false, "7"},
      // Internal support: nothing is switched on by the tick.
      {"1", true, false, false, "", false, false, "1"},
      // A disconnected account shows the mark but gets no flag file.
      {"1", false, true, false, "", true, false, "1"},
      // The plan forbids it: the flag goes on every tick.
      {"0", false, false, true, "", false, false, "0"},
      // The web-management program's sign-in failed, or it says off.
      {"1", false, false, false, "2", false, false, "0"},
      {"1", false, false, false, "3", false, false, "0"},
      {"1", false, false, false, "4", false, false, "0"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir.file("home"));
    std::filesystem::remove_all(dir.file("users"));
    std::filesystem::remove(dir.file("InternalSupport"));
    item.setChecked(false);
    alerts.clear();
    writeState(c.entry);
    if (c.magic) dir.write("InternalSupport", "");
    if (c.disconnected) dir.write("home/ann@example.com.disconnected", "");
    if (c.plan) {
      restrictPlan();
      dir.write("home/RsyncKeepAlive", "");
    }
    if (!c.status.empty()) writeStatus(c.status);
    auto web = make();
    web->checkWebmanagementState();
    const std::string label = c.entry.value_or("none") + " magic " + std::to_string(c.magic) + " disc " +
                              std::to_string(c.disconnected) + " plan " + std::to_string(c.plan) + " status " + c.status;
    EXPECT_EQ(item.isChecked(), c.checked) << label;
    EXPECT_EQ(flag(false), c.flagWritten) << label;
    EXPECT_EQ(entry(), c.entryAfter) << label;
    // The failed sign-in is told once.
    EXPECT_EQ(alerts.size(), c.status == "2" ? 1u : 0u) << label;
  }
  // Told once: the entry is "0" now, so the next pass says nothing.
  auto web = make();
  web->checkWebmanagementState();
  EXPECT_TRUE(alerts.empty());
}

TEST_F(WebManagementSwitchTest, AStorageServiceAccountChangesTheTitleNeverTheCheckMark) {
  signIn(true);
  writeState("1");
  auto web = make();
  web->checkWebmanagementState();
  EXPECT_FALSE(item.isChecked());
  EXPECT_EQ(item.text(), "Disable Web Access");
  EXPECT_TRUE(flag(true));
  writeState("0");
  web->checkWebmanagementState();
  EXPECT_EQ(item.text(), "Enable Web Access");
  EXPECT_FALSE(flag(true));
}

TEST_F(WebManagementSwitchTest, ANewlySeenAccountStartsWithWebAccessOnUnlessThePlanForbidsIt) {
  auto web = make();
  EXPECT_EQ(web->setWebManagementState(), "ann@example.com");
  EXPECT_EQ(item.text(), "Remote Manage");
  EXPECT_TRUE(item.isEnabled());
  EXPECT_EQ(entry(), "1");
  web->checkWebmanagementState();
  EXPECT_TRUE(flag(false));
  // The file is the user's own.
  struct stat info {};
  ASSERT_EQ(::stat(dir.file("home/cfg/WebManagement.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::filesystem::remove(dir.file("home/cfg/WebManagement.plist"));
  restrictPlan();
  web->setWebManagementState();
  EXPECT_EQ(entry(), "0");
  // Even asked to switch on, the plan keeps it off.
  web->writeWebManagementState(true, "ann@example.com");
  EXPECT_EQ(entry(), "0");

  // Signed out: the item is disabled and both flags go.
  dir.write("home/KeepAlive", "");
  details.reset();
  EXPECT_EQ(web->setWebManagementState(), std::nullopt);
  EXPECT_FALSE(item.isEnabled());
  EXPECT_FALSE(flag(true));
  EXPECT_FALSE(flag(false));
}

TEST_F(WebManagementSwitchTest, TheMenuCommandAsksBeforeSwitchingAndTellsTheDaemon) {
  writeState("1");
  auto web = make();
  // Start-up titles the item of an account other than the storage service's.
  web->setWebManagementState();
  web->checkWebmanagementState();
  ASSERT_TRUE(item.isChecked());
  // On: "No" (the default) keeps it.
  panelAnswer = 1;
  web->webManagement();
  EXPECT_TRUE(item.isChecked());
  EXPECT_TRUE(sent.empty());
  // "Yes" switches off and tells the daemon.
  panelAnswer = 0;
  web->webManagement();
  EXPECT_FALSE(item.isChecked());
  EXPECT_FALSE(flag(false));
  EXPECT_EQ(entry(), "0");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (json{{"type", "RemoteManage"},
                           {"data",
                            {{"Profile", "ann"},
                             {"UserName", "ann@example.com"},
                             {"ChannelType", "EnableDisable"},
                             {"remoteStatus", false}}}}));
  // Off: switched on without a question.
  panels.clear();
  web->webManagement();
  EXPECT_TRUE(panels.empty());
  EXPECT_TRUE(item.isChecked());
  EXPECT_TRUE(flag(false));
  EXPECT_EQ(entry(), "1");
  EXPECT_EQ(sent.back()["data"]["remoteStatus"], true);

  // Internal support asks first: "Cancel" keeps it off, "OK" switches on.
  dir.write("InternalSupport", "");
  writeState("0");
  web->checkWebmanagementState();
  panelAnswer = 0;
  web->webManagement();
  EXPECT_FALSE(item.isChecked());
  EXPECT_EQ(sent.back()["data"]["remoteStatus"], false);
  panelAnswer = 1;
  web->webManagement();
  EXPECT_TRUE(item.isChecked());
  EXPECT_EQ(entry(), "1");
  EXPECT_NE(panels.back().find("INTERNAL SUPPORT"), std::string::npos);

  // Without an account only the sign-in message shows.
  previous.clear();
  const auto before = sent.size();
  web->webManagement();
  EXPECT_EQ(alerts.back(), "Login to the Velmor application and enable the Remote Manage feature.");
  EXPECT_EQ(sent.size(), before);
}

TEST_F(WebManagementSwitchTest, ThePlanRuleRefusesTheCommandAndTheConsoleSwitchesWithoutAMessageBack) {
  restrictPlan();
  dir.write("home/RsyncKeepAlive", "");
  auto web = make();
  web->webManagement();
  EXPECT_NE(panels.back().find("Your current plan does not allow"), std::string::npos);
  EXPECT_FALSE(flag(false));
  EXPECT_TRUE(sent.empty());

  std::filesystem::remove_all(dir.file("users"));
  web->webManagementStartStop(false);
  EXPECT_EQ(item.text(), "Disable Web Access");
  EXPECT_TRUE(flag(true));
  EXPECT_EQ(entry(), "1");
  web->webManagementStartStop(true);
  EXPECT_EQ(item.text(), "Enable Web Access");
  EXPECT_FALSE(flag(true));
  EXPECT_EQ(entry(), "0");
  EXPECT_TRUE(sent.empty());
}

}  // namespace
