// The notification and cut-off files: which keys a save writes and keeps, a missing or older file, the
// loaded controls, the e-mail check, the network-drive copy and the failure tool tip.
#include <sys/stat.h>

#include <future>

#include "common/foundation/ScheduleNotificationFiles.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/app/scheduler/SchedulerTestRig.h"

namespace velmor::app::schedtest {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// Saves forms to notification and cut-off files in a temporary folder and checks the result key by
// key. A form's title or restore flag selects the kind, and the kind selects the key names, so one
// kind's save must leave the others' keys alone. Notification settings are written directly, under
// the file's lock. Cut-off settings are only worked out as a dictionary of changes, because the
// daemon writes that file; tests that need one on disk make it themselves.
class ScheduleNotificationFilesTest : public SchedulerTest {
 protected:
  // Replaces the whole file without taking its lock, so that a test can set an exact starting
  // state, even while it holds the lock itself.
  void writeNotifications(const PlistDict& dict) {
    ASSERT_TRUE(platform::PropertyList::writeFile(files_.paths().notification, PlistValue(dict), 0600));
  }
  // A missing or unreadable file reads as an empty dictionary, so the checks then fail on the
  // single key and do not stop on an empty optional.
  PlistDict notifications() const { return files_.notificationDetails().value_or(PlistDict{}); }
  PlistDict cutoff() const { return files_.cutoffDetails().value_or(PlistDict{}); }
  // Answers -1 for a missing key, which keeps it apart from a stored 0, the value for "off".
  static std::int64_t at(const PlistDict& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? -1 : it->second.intValue();
  }
  static std::string text(const PlistDict& d, const char* key) {
    const auto it = d.find(key);
    return it == d.end() ? "<none>" : it->second.stringValue();
  }
  // Without a title the form is for the online kind. Desktop is off and the e-mail choice on, the
  // reverse of the defaults for a new file, so a test can tell a saved choice from a default.
  ScheduleFormState form(const char* title = "") const {
    ScheduleFormState f;
    f.typeTitle = title;
    f.emailOn = true;
    f.emails = "me@example.com";
    f.notifyTag = 1;
    f.desktopOn = false;
    f.missedOn = true;
    f.cutoffOn = true;
    f.cutoffTime = localTime(2027, 3, 10, 6, 30);
    return f;
  }

  // The base class is built first, so its temporary folder exists here. Only the paths are set;
  // none of the three files is made yet.
  ScheduleNotificationFiles files_{{dir_.file("Notification.plist"), dir_.file("Cutoff.plist"), dir_.file("App.plist")}};
};

TEST_F(ScheduleNotificationFilesTest, MissingFileGetsTheDefaultsAndThisSavesChoices) {
  ASSERT_TRUE(files_.writeNotificationDetails(form(ScheduleFormState::kLocalTitle)));
  const PlistDict d = notifications();
  EXPECT_EQ(at(d, "emailEnableStateOfLocal"), 1);
  EXPECT_EQ(text(d, "emailIDsOfLocal"), "me@example.com");
  EXPECT_EQ(at(d, "notifyMeOfLocal"), 1);
  EXPECT_EQ(at(d, "desktopNotfnStateOfLocal"), 0);
  // The online keys were not part of this save and show the defaults: e-mail off, desktop on,
  // missed jobs started. The form said the opposite for the first two.
  EXPECT_EQ(at(d, "emailEnableState"), 0);
  EXPECT_EQ(at(d, "desktopNotfnState"), 1);
  EXPECT_EQ(at(d, "startMissedJobState"), 1);
  EXPECT_EQ(text(d, "emailIDsOfNetworkDrive"), "");
  struct stat st{};
  // The file holds e-mail addresses, so a newly made one must be readable and writable by its
  // owner alone.
  ASSERT_EQ(::stat(files_.paths().notification.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ScheduleNotificationFilesTest, WhichKeysASaveWritesAndKeeps) {
  // Many of these values differ from both the defaults and the form, such as the 2 for local
  // missed jobs, so a key that a save resets by mistake shows up.
  const PlistDict full = {{"emailEnableState", 1},        {"emailIDs", "online@example.com"},
                          {"notifyMe", 0},                {"desktopNotfnState", 1},
                          {"startMissedJobState", 0},     {"emailEnableStateOfLocal", 1},
                          {"emailIDsOfLocal", "l@x.com"}, {"notifyMeOfLocal", 1},
                          {"desktopNotfnStateOfLocal", 0}, {"localStartMissedJobState", 2},
                          {"emailEnableStateOfNetworkDrive", 1}, {"emailIDsOfNetworkDrive", "n@x.com"},
                          {"notifyMeOfNetworkDrive", 0}, {"desktopNotfnStateOfNetworkDrive", 1},
                          {"networkDriveStartMissedJobState", 1}, {"restoreStartMissedJobState", 1}};
  writeNotifications(full);
  ScheduleFormState restore = form();
  restore.restoreMode = true;
  restore.emails = "r@example.com";
  ASSERT_TRUE(files_.writeNotificationDetails(restore));
  PlistDict d = notifications();
  EXPECT_EQ(text(d, "emailIDsOfRestore"), "r@example.com");
  // A restore save may add its own keys but must not fill in or reset those of the other three
  // kinds.
  for (const char* key : {"emailEnableState", "emailIDs", "notifyMe", "desktopNotfnState", "startMissedJobState",
                          "emailEnableStateOfLocal", "emailIDsOfLocal", "notifyMeOfLocal",
                          "desktopNotfnStateOfLocal", "localStartMissedJobState", "emailIDsOfNetworkDrive",
                          "networkDriveStartMissedJobState"})
    EXPECT_EQ(d.at(key), full.at(key)) << key << " is kept by a restore save";

  // The file now has the restore keys from the save above, so this save must keep them as well as
  // the online ones.
  ASSERT_TRUE(files_.writeNotificationDetails(form(ScheduleFormState::kNetworkDriveTitle)));
  d = notifications();
  EXPECT_EQ(text(d, "emailIDsOfNetworkDrive"), "me@example.com");
  EXPECT_EQ(text(d, "emailIDsOfRestore"), "r@example.com");
  EXPECT_EQ(text(d, "emailIDs"), "online@example.com");

  // The older form held five online keys alone: the restore defaults come in.
  writeNotifications({{"emailEnableState", 0}, {"emailIDs", ""}, {"notifyMe", 0}, {"desktopNotfnState", 1},
                      {"startMissedJobState", 1}});
  ASSERT_TRUE(files_.writeNotificationDetails(form()));
  d = notifications();
  // The form had desktop off, so the 1 must come from the restore defaults. Those leave missed
  // jobs at 0, unlike the online default of 1.
  EXPECT_EQ(at(d, "desktopNotfnStateOfRestore"), 1);
  EXPECT_EQ(at(d, "restoreStartMissedJobState"), 0);
  EXPECT_EQ(text(d, "emailIDs"), "me@example.com");
}

TEST_F(ScheduleNotificationFilesTest, LoadedControlsByKind) {
  // Both missed-job keys hold 2, the value on which the online and local readings disagree.
  writeNotifications({{"emailEnableState", 1}, {"emailIDs", ""}, {"startMissedJobState", 2},
                      {"localStartMissedJobState", 2}, {"notifyMeOfLocal", 1}, {"desktopNotfnStateOfLocal", 1},
                      {"emailEnableStateOfRestore", 1}, {"emailIDsOfRestore", "r@x.com"}});
  const auto online = files_.notificationControls(0, false, "bob@example.com");
  ASSERT_TRUE(online);
  EXPECT_TRUE(online->missedOn) << "online: any value but 0";
  EXPECT_EQ(online->addresses, "bob@example.com") << "an account named by an address fills an empty field";
  const auto local = files_.notificationControls(1, false, "bob@example.com");
  ASSERT_TRUE(local);
  // The same stored 2 that switched the online box on leaves the local one off.
  EXPECT_FALSE(local->missedOn) << "local: only 1";
  EXPECT_TRUE(local->desktopOn);
  EXPECT_EQ(local->notifyTag, 1);
  EXPECT_EQ(local->addresses, "");
  // The restore flag outranks the type: type 0 is passed, yet the restore keys are read.
  const auto restore = files_.notificationControls(0, true, "bob@example.com");
  ASSERT_TRUE(restore);
  EXPECT_TRUE(restore->emailOn);
  EXPECT_EQ(restore->addresses, "r@x.com");
  ScheduleNotificationFiles none({dir_.file("none.plist"), dir_.file("none2.plist"), ""});
  // A file that does not exist gives no controls at all, so the caller can tell "nothing saved"
  // from "everything off".
  EXPECT_FALSE(none.notificationControls(0, false, "bob@example.com"));
  EXPECT_FALSE(none.cutoffControls(0));
}

TEST_F(ScheduleNotificationFilesTest, ACutoffChangeNamesTheKeysOfItsKindAndTheFileIsLeftToTheDaemon) {
  ScheduleFormState restore = form();
  restore.restoreMode = true;
  EXPECT_EQ(files_.cutoffChange(restore), PlistDict{}) << "a restore save without a local title changes nothing";

  const PlistValue at(platform::PlistDate{localTime(2027, 3, 10, 6, 30)});
  // The form is for a network drive, yet six keys are named. With no file on disk, the online and
  // local pairs are added with the form's own choice and time, so the daemon's first write makes
  // all three pairs.
  EXPECT_EQ(files_.cutoffChange(form(ScheduleFormState::kNetworkDriveTitle)),
            (PlistDict{{"NetworkDriveEnableCutoffTimeKey", true}, {"NetworkDriveCutoffTimeKey", at},
                       {"EnableCutoffTimeKey", true}, {"CutoffTimeKey", at},
                       {"LocalEnableCutoffTimeKey", true}, {"LocalCutoffTimeKey", at}}))
      << "a file not made yet starts with the online and local keys";
  EXPECT_FALSE(testsupport::TempDir::exists(files_.paths().cutoff)) << "the file is the daemon's to write";

  // The daemon made the file: a change names its own kind's keys only.
  ASSERT_TRUE(platform::LockedPlist::update(files_.paths().cutoff, [](PlistDict& dict) {
    dict["NetworkDriveEnableCutoffTimeKey"] = PlistValue(true);
  }));
  ScheduleFormState off = form(ScheduleFormState::kLocalTitle);
  off.cutoffOn = false;
  // Switching the cut-off off still sends the time, so the chosen hour is not lost along with the
  // switch.
  EXPECT_EQ(files_.cutoffChange(off), (PlistDict{{"LocalEnableCutoffTimeKey", false}, {"LocalCutoffTimeKey", at}}));
  // Restores have no cut-off keys, so the result is empty even with the switch on.
  EXPECT_EQ(ScheduleNotificationFiles::cutoffValues(ScheduleNotificationFiles::Kind::restore, true, {}), PlistDict{});

  const auto loaded = files_.cutoffControls(2);
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->on);
  // The file exists but has no local key. That reads as "off", unlike the missing file further up
  // in the loaded controls test, which gives no controls.
  EXPECT_FALSE(files_.cutoffControls(1)->on);
  ScheduleNotificationFiles none({dir_.file("none.plist"), "", ""});
  // No answer at all is kept apart from the empty dictionary, which means a change that alters
  // nothing.
  EXPECT_EQ(none.cutoffChange(form()), std::nullopt);
}

TEST_F(ScheduleNotificationFilesTest, EmailAddresses) {
  struct Case {
    const char* text;
    bool emailOn;
    bool valid;
    const char* after;
  };
  // Semicolons become commas, and the space after a comma stays. A domain without a dot fails, and
  // so does a trailing comma, because it leaves an empty last address. With e-mail off the text is
  // accepted unchecked, but its semicolons are still replaced.
  const Case cases[] = {
      {"a@example.com;b@example.org", true, true, "a@example.com,b@example.org"},
      {"a@example.com, b@example.org", true, true, "a@example.com, b@example.org"},
      {"a@localhost", true, false, "a@localhost"},
      {"", true, false, ""},
      {"a@example.com,", true, false, "a@example.com,"},
      {"not an address;", false, true, "not an address,"},
      {"", false, true, ""},
  };
  for (const Case& c : cases) {
    // The check rewrites the text it is given, so it needs a string of its own and cannot work on
    // the table's constant.
    std::string text = c.text;
    EXPECT_EQ(ScheduleNotificationFiles::emailsAreValid(text, c.emailOn), c.valid) << c.text;
    EXPECT_EQ(text, c.after);
  }
}

TEST_F(ScheduleNotificationFilesTest, AWriterWaitsForTheOtherProgramsChangeAndKeepsIt) {
  writeNotifications({{"emailEnableState", 0}});
  const std::string path = files_.paths().notification;
  std::future<bool> written;
  {
    // The other program's read-modify-write, under the file's lock.
    platform::LockedPlist::Lock held(path, 0600);
    ASSERT_TRUE(held.held());
    // The async policy forces a second thread. A deferred call would not start before get(), and
    // the wait below would then report "deferred" and not a timeout.
    written = std::async(std::launch::async, [&] {
      return files_.writeNotification(ScheduleNotificationFiles::Kind::local, true, "l@x.com", 1);
    });
    EXPECT_EQ(written.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the write did not wait for the lock";
    PlistDict other = notifications();
    other["emailIDs"] = PlistValue("o@x.com");
    writeNotifications(other);
  }
  // The lock was released at the end of the block above. Asking for the result inside it would
  // wait forever, since the writer could not go on.
  ASSERT_TRUE(written.get());
  const PlistDict d = notifications();
  EXPECT_EQ(text(d, "emailIDs"), "o@x.com");
  EXPECT_EQ(text(d, "emailIDsOfLocal"), "l@x.com");
  EXPECT_EQ(at(d, "notifyMeOfLocal"), 1);
}

TEST_F(ScheduleNotificationFilesTest, NetworkDriveKeysCopiedFromTheOnlineOnes) {
  // The online missed-job key is left out on purpose; the network-drive copy must still end up
  // with a value for it.
  writeNotifications({{"emailEnableState", 1}, {"emailIDs", "o@x.com"}, {"notifyMe", 1}, {"desktopNotfnState", 0}});
  ASSERT_TRUE(platform::LockedPlist::update(files_.paths().cutoff, [](PlistDict& d) {
    d["EnableCutoffTimeKey"] = PlistValue(true);
    d["CutoffTimeKey"] = PlistValue(platform::PlistDate{localTime(2027, 3, 10, 5, 0)});
  }));
  // Only the notification file is written by this call.
  ASSERT_TRUE(files_.copyOnlineToNetworkDrive());
  const PlistDict n = notifications();
  EXPECT_EQ(at(n, "emailEnableStateOfNetworkDrive"), 1);
  EXPECT_EQ(text(n, "emailIDsOfNetworkDrive"), "o@x.com");
  EXPECT_EQ(at(n, "notifyMeOfNetworkDrive"), 1);
  EXPECT_EQ(at(n, "desktopNotfnStateOfNetworkDrive"), 0);
  // The source key is absent, so this 1 is not copied from the file.
  EXPECT_EQ(at(n, "networkDriveStartMissedJobState"), 1);
  // The cut-off pair comes back as a change under the network-drive names and is not written here,
  // in keeping with the daemon's hold on that file.
  EXPECT_EQ(files_.networkDriveCutoffFromOnline(),
            (PlistDict{{"NetworkDriveEnableCutoffTimeKey", true}, {"NetworkDriveCutoffTimeKey", cutoff().at("CutoffTimeKey")}}));
}

TEST_F(ScheduleNotificationFilesTest, FailureToolTip) {
  // Settings are nested by account name. The inner key is spelled exactly as the code reads it, so
  // correcting the spelling here alone would make the lookup miss.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      files_.paths().appSettings, PlistValue(PlistDict{{"bob@example.com", PlistDict{{"NotifyFaiulreValue", 7}}}})));
  // The percentage is the stored 7. The comparison is exact, down to the two spaces before the
  // number and the curly quotes.
  EXPECT_EQ(files_.failureToolTip("bob@example.com", true, "Velmor"),
            "On selecting this option, Velmor will notify your backup as \u2018Failure\u2019 if the number of files "
            "failed for backup is more than  7% of the total files backed up.");
  EXPECT_EQ(files_.failureToolTip("bob@example.com", false, "Velmor"), "");
  // An account without an entry gets no tip, even with the option on, and no default percentage is
  // made up for it.
  EXPECT_EQ(files_.failureToolTip("carol@example.com", true, "Velmor"), "");
}

}  // namespace
}  // namespace velmor::app::schedtest
