/*
 * Drives the notification and cut-off controls against an in-memory form and checks what ends up
 * in an account's files. Email settings are written by the controls themselves into the file under
 * home/. A cut-off change goes out as a message instead, which the fixture decodes and stores
 * under users/ in the daemon's place, so both halves of that exchange are covered. Reading goes
 * the other way, from the files into the form. The tests put the form into the state a user would
 * leave it in, then call the handler or the save.
 */
#include "monitor/scheduler/ScheduleNotificationControls.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/foundation/AccountSettingChange.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::VelmorScheduleItem;
using velmor::monitor::ScheduleNotificationControls;
using Time = std::chrono::system_clock::time_point;

// A form without widgets: each setter stores its value and each getter returns it. The same object
// is used for input and for checking, so a test that reads files back replaces it with a fresh one
// first.
struct RecordingForm : velmor::monitor::ScheduleNotificationView {
  // The two radio states start as true, so that a call which switches one of them off can be seen.
  bool email = false, cutoff = false, emailEnabled = false, picker = false, always = true, onFailure = true;
  // The tool tip starts as "unset" because the controls also set an empty tip. With an empty
  // start, a cleared tip and an untouched one would look alike.
  std::string addressText, tip = "unset";
  int tag = 0;
  Time time{};
  bool emailOn() const override { return email; }
  void setEmailOn(bool on) override { email = on; }
  std::string addresses() const override { return addressText; }
  void setAddresses(const std::string& a) override { addressText = a; }
  int notifyTag() const override { return tag; }
  void setNotifyTag(int t) override { tag = t; }
  void setEmailControlsEnabled(bool e) override { emailEnabled = e; }
  void setNotifyToolTip(const std::string& t) override { tip = t; }
  bool cutoffOn() const override { return cutoff; }
  void setCutoffOn(bool on) override { cutoff = on; }
  Time cutoffTime() const override { return time; }
  void setCutoffTime(Time t) override { time = t; }
  void setCutoffPickerEnabled(bool e) override { picker = e; }
  void setNotifyAlways(bool on) override { always = on; }
  void setNotifyOnFailure(bool on) override { onFailure = on; }
};

class ScheduleNotificationControlsTest : public ::testing::Test {
 protected:
  // The login details have to exist before controls are made. The two names differ, so a result
  // shows which of the two keys it came from.
  ScheduleNotificationControlsTest() {
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir.file("login.plist"), PlistValue(PlistDict{{"VelmorUsername", "ann@example.com"}, {"Username", "ann"}})));
  }
  // Each call gives new controls that work on the fixture's one form, so a test may fill the form
  // after this call. The callbacks read zts, answer and now when invoked, which lets a test change
  // them on existing controls.
  ScheduleNotificationControls make() {
    ScheduleNotificationControls::Options o;
    // The account replaces the placeholder. The two files have the same name but lie in different
    // folders, so a value written to the wrong one is noticed.
    o.notificationFormat = dir.file("home/%@/NotificationDetails.plist");
    o.cutoffFormat = dir.file("users/%@/NotificationDetails.plist");
    o.appSettings = dir.file("Velmor.plist");
    o.loginDetailsPath = dir.file("login.plist");
    o.consoleUser = "ann";
    o.productName = "Velmor";
    o.isZTS = [this](const std::string&) { return zts; };
    o.schedulerLocked = [] { return false; };
    o.alert = [this](const std::string& m) { alerts.push_back(m); };
    o.confirm = [this](const std::string& m) {
      questions.push_back(m);
      return answer;
    };
    o.now = [this] { return now; };
    // The message is handled within the call, so the cut-off file is already up to date when the
    // save returns.
    o.send = [this](const nlohmann::json& message) { daemonStores(message); };
    return ScheduleNotificationControls(std::move(o), form);
  }
  // The daemon's part: the change it reads, stored in the account's cut-off file.
  void daemonStores(const nlohmann::json& message) {
    std::string why;
    const auto change = velmor::AccountSettingChange::fromData(message.at("data"), why);
    // A fatal check leaves just this helper, not the test that triggered it. A message that cannot
    // be decoded is therefore not stored and not counted.
    ASSERT_TRUE(change) << why;
    EXPECT_EQ(change->setting, velmor::AccountSettingChange::Setting::cutoff);
    EXPECT_EQ(change->profileName, "ann");
    const std::string path = dir.file("users/" + change->userName + "/NotificationDetails.plist");
    // The change is laid over what the file already holds, beginning with nothing if there is no
    // file. This is what keeps the online keys when a later change carries just the local ones.
    PlistDict file = platform::PropertyList::readDictionary(path).value_or(PlistDict{});
    for (const auto& [key, value] : change->values) file[key] = value;
    ASSERT_TRUE(platform::PropertyList::writeFile(path, PlistValue(file)));
    ++changes;
  }
  // Raised at the very end of daemonStores, so it counts changes that were decoded and stored, not
  // messages received.
  int changes = 0;
  // A missing or unreadable file gives an empty dictionary, and a later at() for a key then throws
  // and fails the test.
  PlistDict notificationFile(const std::string& account) const {
    return platform::PropertyList::readDictionary(dir.file("home/" + account + "/NotificationDetails.plist")).value_or(PlistDict{});
  }
  PlistDict cutoffFile(const std::string& account) const {
    return platform::PropertyList::readDictionary(dir.file("users/" + account + "/NotificationDetails.plist")).value_or(PlistDict{});
  }
  // The pairs used below are 0 and 0 for online, 0 and 1 for local, 0 and 2 for a network drive,
  // and 1 and 0 for a restore. The label passed as user varies while the second account name stays
  // fixed, so a test can tell which of them decides.
  static VelmorScheduleItem item(std::uint32_t scheduleType, std::uint32_t backupType, const std::string& user) {
    VelmorScheduleItem i;
    i.setScheduleType(scheduleType);
    i.setBackupType(backupType);
    i.setUsername(user);
    i.setVelmorUserName("ann@example.com");
    return i;
  }

  testsupport::TempDir dir;
  RecordingForm form;
  bool zts = false, answer = true;
  // A fixed moment. The cut-off tried later, 1700003600, is exactly one hour after it.
  Time now = std::chrono::system_clock::from_time_t(1700000000);
  std::vector<std::string> alerts, questions;
};

TEST_F(ScheduleNotificationControlsTest, AddressesAreCheckedOnlyWithTheBoxTicked) {
  // Semicolons become commas whether or not the box is ticked, as the last row shows, while the
  // check itself depends on the box. An empty field is invalid once the box is ticked.
  const struct {
    std::string typed;
    bool on;
    bool valid;
    std::string shown;
  } cases[] = {
      {"a@b.com; c@d.org", true, true, "a@b.com, c@d.org"},
      {"a@b.c", true, false, "a@b.c"},
      {"", true, false, ""},
      {"not an address;", false, true, "not an address,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The list lives in the fixture and would otherwise carry the alert of an earlier row into
    // this one.
    alerts.clear();
    auto controls = make();
    form.addressText = c.typed;
    form.email = c.on;
    EXPECT_EQ(controls.shouldValidEmail(), c.valid);
    EXPECT_EQ(form.addressText, c.shown);
    EXPECT_EQ(alerts, c.valid ? std::vector<std::string>{} : std::vector<std::string>{"Please enter valid email address"});
  }
}

// Four saves go into one file, each with its own key ending: none without an item, then OfLocal,
// OfNetworkDrive and OfRestore. The form is changed between them so that a save which touched
// another kind's keys would show.
TEST_F(ScheduleNotificationControlsTest, EachKindWritesItsOwnKeysAndKeepsTheOthers) {
  auto controls = make();
  form.email = true;
  form.addressText = "a@b.com";
  form.tag = 1;
  ASSERT_TRUE(controls.writeNotificationDetails(nullptr));
  form.addressText = "local@b.com";
  const auto local = item(0, 1, "ann@example.com: ann");
  ASSERT_TRUE(controls.writeNotificationDetails(&local));
  // Now the box and the tag differ from the first two saves. The earlier keys must still read 1
  // afterwards, while the network drive's state reads 0.
  form.email = false;
  form.addressText = "net@b.com";
  form.tag = 0;
  const auto network = item(0, 2, "ann@example.com: ann");
  ASSERT_TRUE(controls.writeNotificationDetails(&network));
  const auto restore = item(1, 0, "ann@example.com: ann");
  form.addressText = "restore@b.com";
  ASSERT_TRUE(controls.writeNotificationDetails(&restore));
  const PlistDict file = notificationFile("ann@example.com");
  EXPECT_EQ(file.at("emailIDs").stringValue(), "a@b.com");
  EXPECT_EQ(file.at("emailEnableState").intValue(), 1);
  EXPECT_EQ(file.at("notifyMe").intValue(), 1);
  EXPECT_EQ(file.at("emailIDsOfLocal").stringValue(), "local@b.com");
  EXPECT_EQ(file.at("notifyMeOfLocal").intValue(), 1);
  EXPECT_EQ(file.at("emailIDsOfNetworkDrive").stringValue(), "net@b.com");
  EXPECT_EQ(file.at("emailEnableStateOfNetworkDrive").intValue(), 0);
  EXPECT_EQ(file.at("emailIDsOfRestore").stringValue(), "restore@b.com");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("home/ann@example.com/NotificationDetails.plist").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be reading and writing for the owner
  // alone, since the file holds mail addresses.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Filling by kind: the local item gets its keys; an item of another profile fills nothing, also when
  // the account's name holds this profile's name.
  RecordingForm fresh;
  // Emptied so that whatever the form shows next has to come from the file.
  form = fresh;
  controls.getEmailDetailsOfItemFromFile(item(0, 1, "ann@example.com: ann"));
  EXPECT_TRUE(form.email);
  EXPECT_TRUE(form.emailEnabled);
  EXPECT_EQ(form.addressText, "local@b.com");
  EXPECT_EQ(form.tag, 1);
  form = fresh;
  controls.getEmailDetailsOfItemFromFile(item(0, 1, "ann@example.com: bob"));
  EXPECT_EQ(form.addressText, "");
  // Still the starting text, so for another profile's item not even the tool tip was set.
  EXPECT_EQ(form.tip, "unset");
  controls.getEmailDetailsFromFile();
  EXPECT_EQ(form.addressText, "a@b.com");
}

TEST_F(ScheduleNotificationControlsTest, TheAccountOfAFileIsANameThatMayNameOne) {
  auto controls = make();
  EXPECT_EQ(controls.signedInAccount(), "ann@example.com");
  // The flag changes on the existing controls and the account follows: VelmorUsername while it is
  // off, Username while it is on.
  zts = true;
  EXPECT_EQ(controls.signedInAccount(), "ann");
  EXPECT_EQ(controls.accountOf(item(0, 0, "ann: ann")), "ann");
  // An account name becomes part of a path, so one that would climb out of its folder is answered
  // with an empty name.
  EXPECT_EQ(controls.accountOf(item(0, 0, "../../etc: ann")), "");
  form.email = true;
  form.addressText = "a@b.com";
  // The cast gives the temporary item an address that can be passed. It lives until the end of the
  // full expression, which covers the call. The form holds a valid address here, so the account
  // alone causes the refusal.
  EXPECT_FALSE(controls.writeNotificationDetails(&static_cast<const VelmorScheduleItem&>(item(0, 0, "../x: ann"))));
}

TEST_F(ScheduleNotificationControlsTest, ANewCutOffIsConfirmedAndCancelSavesItOff) {
  // The account's machine folder, which the daemon makes.
  std::filesystem::create_directories(dir.file("users/ann@example.com"));
  auto controls = make();
  form.cutoff = true;
  form.time = std::chrono::system_clock::from_time_t(1700003600);
  controls.isCutoffChanged = true;
  answer = false;
  // Declining does not make the save fail. The box is switched off, the time goes back from
  // 1700003600 to now, 1700000000, and this off state is what gets stored.
  ASSERT_TRUE(controls.saveCutOffDetails(nullptr));
  ASSERT_EQ(questions.size(), 1u);
  EXPECT_NE(questions[0].find("' as the cut-off time for the scheduled backup operation."), std::string::npos);
  EXPECT_FALSE(form.cutoff);
  EXPECT_EQ(form.time, now);
  EXPECT_FALSE(cutoffFile("ann@example.com").at("EnableCutoffTimeKey").boolValue());

  // OK keeps it; a local item writes the local keys and keeps the online ones.
  answer = true;
  form.cutoff = true;
  const auto local = item(0, 1, "ann@example.com: ann");
  ASSERT_TRUE(controls.saveCutOffDetails(&local));
  const PlistDict file = cutoffFile("ann@example.com");
  EXPECT_TRUE(file.at("LocalEnableCutoffTimeKey").boolValue());
  // The online value is still the false saved by the first call, since the second change carried
  // local keys.
  EXPECT_FALSE(file.at("EnableCutoffTimeKey").boolValue());
  ASSERT_TRUE(file.at("LocalCutoffTimeKey").asDate());
  EXPECT_EQ(changes, 2) << "each save a change for the daemon";
  // A new form, so that the ticked box and the enabled picker must come from the stored local
  // keys.
  form = RecordingForm{};
  controls.getCutOffDetailsOfItemFromFile(local);
  EXPECT_TRUE(form.cutoff);
  EXPECT_TRUE(form.picker);
  // The administrator's lock or no change asks nothing.
  controls.isCutoffChanged = false;
  form.cutoff = true;
  ASSERT_TRUE(controls.saveCutOffDetails(nullptr));
  // The two questions belong to the first two saves. The third still succeeds, but with the
  // changed flag off it asks nothing.
  EXPECT_EQ(questions.size(), 2u);
}

TEST_F(ScheduleNotificationControlsTest, TheFailureToolTipNamesTheAccountsThreshold) {
  // The threshold is stored under the account's name in the application settings, and the 10 here
  // has to appear as 10% in the tool tip.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("Velmor.plist"), PlistValue(PlistDict{{"ann@example.com", PlistValue(PlistDict{{"NotifyFaiulreValue", 10}})}})));
  auto controls = make();
  form.email = true;
  // The handler reads the box and does not flip it, so the test sets the box first, as a click
  // would.
  controls.sendEmailNotificationButtonStateToggle();
  EXPECT_TRUE(controls.isEmailChanged);
  EXPECT_TRUE(form.emailEnabled);
  // The two spaces before the number are part of the expected text.
  EXPECT_NE(form.tip.find("is more than  10% of the total files backed up."), std::string::npos) << form.tip;
  form.email = false;
  controls.sendEmailNotificationButtonStateToggle();
  EXPECT_EQ(form.tip, "");
  EXPECT_FALSE(form.emailEnabled);
  // Each choice has to switch the other one off. Both start as true in the form, so the change is
  // visible.
  controls.notifyAlwaysSelected();
  EXPECT_FALSE(form.onFailure);
  controls.notifyOnFailureSelected();
  EXPECT_FALSE(form.always);
}

}  // namespace
