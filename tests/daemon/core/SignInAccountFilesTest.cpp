// The account files a sign-in refreshes through the daemon: the failure record started only when it cannot
// be read, the cancelled markers (the first one not after an offline sign-in) and the adopted-computer
// marker removed, the older account's switch marker, and nothing at all for a name that is no account or a
// message that asks nothing.
#include "daemon/core/SignInAccountFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/Clock.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

using platform::PlistDict;
using platform::PlistValue;
using testsupport::TempDir;

// Checks the two entry points of SignInAccountFiles apart. update() takes an account name, a
// request and a clock and is judged by the files it leaves on disk; ofMessage() takes JSON and is
// judged by the request it returns, if it returns one. update() is passed no path, so the
// fixture's resource, which maps the file settings into a temporary folder, must be in place
// before it runs. The folder lives as long as one test, so a case that needs a bare start inside a
// test removes "users" first.
const auto kNow = std::chrono::system_clock::from_time_t(1797000000);

class SignInAccountFilesTest : public ::testing::Test {
 protected:
  // The account name takes the place of "%@" in each path, so an update for "ann" lands in
  // users/ann, where file() looks.
  SignInAccountFilesTest()
      : resource_(PlistDict{{"BackupFailCountFilePath", dir_.file("users/%@/BackupFailCount.plist")},
                            {"AccountCanceledFilePath", dir_.file("users/%@/AccountCanceled")},
                            {"EmailNotificationAccountCanceledFilePath", dir_.file("users/%@/EmailCanceled")},
                            {"MachineAdoptStatus", dir_.file("users/%@/MachineAdopted.plist")},
                            {"PlanFilePath", dir_.file("users/%@/Plan.txt")},
                            {"AccountTypeFilePath", dir_.file("users/%@/AccountType.txt")},
                            {"ZtsUserDetails", dir_.file("users/%@/ZtsUserDetails.plist")},
                            {"RsyncSwitchFile", dir_.file("users/%@/RsyncSwitch")}}) {
    // A fixed time lets a fresh record's BackupSuccessTime be compared with kNow exactly.
    clock_->setSystemNow(kNow);
  }
  std::string file(const std::string& name) const { return dir_.file("users/ann/" + name); }
  // The tests ask only whether these three files exist, never what they hold.
  void markers() const {
    dir_.write("users/ann/AccountCanceled", "");
    dir_.write("users/ann/EmailCanceled", "");
    dir_.write("users/ann/MachineAdopted.plist", "");
  }

  // Must stay declared ahead of resource_, whose initializer already calls dir_.file().
  TempDir dir_;
  testsupport::TestResource resource_;
  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
};

TEST_F(SignInAccountFilesTest, AnUnreadableRecordStartsAfreshAndTheMarkersFollowTheSignIn) {
  // Whole dictionaries are compared, so a missing or additional key fails as well as a wrong
  // value.
  const PlistDict fresh{{"BackupFailUser", "ann"},
                        {"BackupSuccessTime", PlistValue(platform::PlistDate{kNow})},
                        {"IsPopShown", false},
                        {"BackuoFailCount", 0}};
  // Differs from a fresh record in two ways, a count of 4 and no BackupSuccessTime, so a record
  // wrongly started again could not pass for this one.
  const PlistDict kept{{"BackupFailUser", "ann"}, {"BackuoFailCount", 4}};
  struct Case {
    const char* name;
    std::optional<std::string> record;  // the record's text beforehand; nullopt: none, nor the folder
    // The cases fill it by position: offlineLogin first, then rsyncSwitch.
    SignInAccountFiles::Request request;
    PlistDict expected;
    bool cancelledMarkerStays;
    bool switchMarker;
  };
  const Case cases[] = {
      {"first sign-in, no folder yet", std::nullopt, {}, fresh, false, false},
      {"damaged record", std::string("not a list"), {}, fresh, false, false},
      {"readable record, offline", platform::PropertyList::toXml(PlistValue(kept)), {true, false}, kept, true, false},
      {"older account's return", platform::PropertyList::toXml(PlistValue(kept)), {false, true}, kept, false, true},
  };
  // Traced for the offline case: the record is readable, so its count stays 4, and offlineLogin
  // keeps AccountCanceled while the other two markers go. The older account's return keeps its
  // record too, but loses AccountCanceled and gains RsyncSwitch.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before left behind; for a case without a record this also means that
    // update() has to create the folder itself.
    std::filesystem::remove_all(dir_.file("users"));
    if (c.record) {
      dir_.write("users/ann/BackupFailCount.plist", *c.record);
      // Written only along with a record, because the markers would otherwise create the folder
      // that the first case needs to be missing.
      markers();
    }
    SignInAccountFiles::update("ann", c.request, clock_);
    // An unreadable file gives no dictionary and so compares unequal, which covers the damaged
    // record too.
    EXPECT_EQ(platform::PropertyList::readDictionary(file("BackupFailCount.plist")), c.expected);
    if (c.record) {
      EXPECT_EQ(TempDir::exists(file("AccountCanceled")), c.cancelledMarkerStays);
      EXPECT_FALSE(TempDir::exists(file("EmailCanceled")));
      EXPECT_FALSE(TempDir::exists(file("MachineAdopted.plist")));
    }
    // The account's own marker, never one of the machine.
    EXPECT_EQ(TempDir::exists(file("RsyncSwitch")), c.switchMarker);
  }
}

// The plan texts are rewritten at each sign-in; the storage-service mark is written once and kept.
TEST_F(SignInAccountFilesTest, ThePlanTextsFollowEachSignInAndTheStorageServiceMarkStays) {
  SignInAccountFiles::Request request;
  request.plan = "Business";
  request.accountType = "false";
  request.storageService = true;
  SignInAccountFiles::update("ann", request, clock_);
  EXPECT_EQ(TempDir::read(file("Plan.txt")), "Business");
  EXPECT_EQ(TempDir::read(file("AccountType.txt")), "false");
  EXPECT_EQ(platform::PropertyList::readDictionary(file("ZtsUserDetails.plist")), (PlistDict{{"isZuzUser", "1"}}));

  // This text is no property list, yet it must survive: the mark's presence decides, whereas an
  // unreadable failure record is started again.
  dir_.write("users/ann/ZtsUserDetails.plist", "kept");
  request.plan = "Personal";
  // A text that is not given leaves its file alone, so AccountType.txt must still hold "false"
  // from the first update.
  request.accountType.reset();
  SignInAccountFiles::update("ann", request, clock_);
  EXPECT_EQ(TempDir::read(file("Plan.txt")), "Personal");
  EXPECT_EQ(TempDir::read(file("AccountType.txt")), "false");
  EXPECT_EQ(TempDir::read(file("ZtsUserDetails.plist")), "kept");

  // An older account's sign-in makes no mark.
  std::filesystem::remove_all(dir_.file("users"));
  // A default request carries no plan and no storage-service flag; with the folder just removed, a
  // file found now could only come from this call.
  SignInAccountFiles::update("ann", SignInAccountFiles::Request{}, clock_);
  EXPECT_FALSE(TempDir::exists(file("ZtsUserDetails.plist")));
  EXPECT_FALSE(TempDir::exists(file("Plan.txt")));
}

TEST_F(SignInAccountFilesTest, ANameThatIsNoAccountTouchesNothing) {
  markers();
  // The request asks for the switch marker and is not offline, so for a valid name it would both
  // remove and create files.
  for (const char* bad : {"", "..", "../ann", "a/b"}) SignInAccountFiles::update(bad, {false, true}, clock_);
  EXPECT_TRUE(TempDir::exists(file("AccountCanceled")));
  EXPECT_TRUE(TempDir::exists(file("EmailCanceled")));
  EXPECT_TRUE(TempDir::exists(file("MachineAdopted.plist")));
  // Shows where an unchecked name would lead: in "users/%@/BackupFailCount.plist" the name ".."
  // resolves to the temporary folder itself and an empty one to "users". A record started for
  // either would turn up in one of these two places.
  EXPECT_FALSE(TempDir::exists(dir_.file("BackupFailCount.plist")));
  EXPECT_FALSE(TempDir::exists(dir_.file("users/BackupFailCount.plist")));
}

// The key must hold an object: a missing key, a plain true and a message that is an array give no
// request, while an empty object gives one with both flags off.
TEST(SignInAccountFilesRequest, OnlyASignInThatCarriesTheFilesAsksForThem) {
  using Json = nlohmann::json;
  EXPECT_FALSE(SignInAccountFiles::ofMessage(Json{{"velmorUserName", "ann"}}));
  EXPECT_FALSE(SignInAccountFiles::ofMessage(Json{{"signInFiles", true}}));
  EXPECT_FALSE(SignInAccountFiles::ofMessage(Json::array()));
  const auto plain = SignInAccountFiles::ofMessage(Json{{"signInFiles", Json::object()}});
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->offlineLogin);
  EXPECT_FALSE(plain->rsyncSwitch);
  // Flags of another type count as not set.
  const auto odd = SignInAccountFiles::ofMessage(Json{{"signInFiles", {{"offlineLogin", "yes"}, {"rsyncSwitch", 1}}}});
  // A flag of the wrong type costs only that flag, not the request.
  ASSERT_TRUE(odd);
  EXPECT_FALSE(odd->offlineLogin);
  EXPECT_FALSE(odd->rsyncSwitch);
  const auto both = SignInAccountFiles::ofMessage(Json{{"signInFiles", {{"offlineLogin", true}, {"rsyncSwitch", true}}}});
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->offlineLogin);
  EXPECT_TRUE(both->rsyncSwitch);
  // Texts: plain and short, or not given at all.
  const std::pair<Json, std::optional<std::string>> texts[] = {
      {"PAID", "PAID"},
      {"", ""},
      {std::string(SignInAccountFiles::kMaxTextBytes, 'x'), std::string(SignInAccountFiles::kMaxTextBytes, 'x')},
      {std::string(SignInAccountFiles::kMaxTextBytes + 1, 'x'), std::nullopt},
      {"Business\nPersonal", std::nullopt},
      {7, std::nullopt},
  };
  // Each text goes into both fields, so plan and accountType are held to the same limits: exactly
  // kMaxTextBytes passes, one byte more does not.
  for (const auto& [value, expected] : texts) {
    const auto request = SignInAccountFiles::ofMessage(Json{{"signInFiles", {{"plan", value}, {"accountType", value}}}});
    // A text that is turned down becomes nullopt in its field; the request itself still comes
    // back. An empty text counts as given, which is not the same as nullopt.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->plan, expected) << value;
    EXPECT_EQ(request->accountType, expected) << value;
  }
}

}  // namespace
}  // namespace velmor::daemon
