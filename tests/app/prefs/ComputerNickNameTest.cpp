// The computer's name: the store in the multiple-computer file (by the daemon), the check of typed text,
// and the rename on the server through the storage-utility stand-in with its secrets kept out of the
// arguments.
#include "app/prefs/ComputerNickName.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/AccountSettingChange.h"
#include "common/http/ProxySettings.h"
#include "platform/LockedPlist.h"
#include "platform/PropertyList.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/RecordingPrefsHost.h"
#include "tests/support/TestResource.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace velmor::app {
namespace {

using platform::PlistDict;
using platform::PlistValue;

// The daemon's part: a change of the computer's folder stored in the account's entry of the file, which
// the program never writes itself.
struct DaemonStandInHost : testsupport::RecordingPrefsHost {
  // Has to be the same path the settings read; the fixture's constructor sets it.
  std::string file;
  // Records every message, then acts on setting changes alone. The file is written before the call
  // returns, so a test can read the stored name as soon as the rename or save is done.
  void sendData(const nlohmann::json& message, int tag) override {
    RecordingPrefsHost::sendData(message, tag);
    if (message.value("type", "") != AccountSettingChange::kType) return;
    std::string why;
    const auto change = AccountSettingChange::fromData(message["data"], why);
    ASSERT_TRUE(change) << why;
    ASSERT_EQ(change->setting, AccountSettingChange::Setting::computerFolder);
    EXPECT_EQ(change->profileName, console);
    // Creates the account's entry when it is missing and merges the values into it, leaving other
    // accounts and other keys as they were.
    ASSERT_TRUE(platform::LockedPlist::update(file, [&](PlistDict& root) {
      if (!root[change->userName].asDict()) root[change->userName] = PlistDict{};
      for (const auto& [key, value] : change->values) (*root[change->userName].asDict())[key] = value;
    }));
  }
};

class ComputerNickNameTest : public ::testing::Test {
 protected:
  // The paths come from dir(), which goes through resource_, so resource_ is declared before the
  // other members and is ready when this body runs.
  ComputerNickNameTest() : resource_(PlistDict{{"ApplicationName", "Velmor"}}) {
    files_.multiplePCState = dir().file("MultiplePCState.plist");
    host_.file = files_.multiplePCState;
    files_.deviceInfo = dir().file("DeviceInfo.plist");
    files_.proxySettings = dir().file("ProxySettings.plist");
    files_.utility = testsupport::StandInUtility::program();
    files_.secretsFolder = dir().file("secrets");
    platform::PropertyList::writeFile(files_.deviceInfo, PlistValue(PlistDict{{"device_id", "dev-1234-5678"}}));
    host_.dedupServer = true;
  }

  const testsupport::TempDir& dir() const { return resource_.dir(); }
  std::unique_ptr<ComputerNickName> make() {
    auto name = std::make_unique<ComputerNickName>(files_, host_, [] {
      return ComputerNickName::Account{"Ann@Example.com", "pw-secret", "key-secret", "--port=443", "srv.example"};
    });
    // Every text the object wants in the field is kept here, so an empty shown_ means the user's
    // typing was left alone.
    name->setShowName([this](const ComputerNickName::Shown& shown) { this->shown_.push_back(shown); });
    return name;
  }
  // Gives an empty string when the file or the account is missing, which no stored name in these
  // tests equals.
  std::string storedName() {
    const auto root = platform::LockedPlist::read(files_.multiplePCState);
    if (!root || !root->count("ann@example.com")) return {};
    return root->at("ann@example.com").asDict()->at("MultipleMacFolderName").stringValue();
  }
  void store(const std::string& name) {
    platform::PropertyList::writeFile(
        files_.multiplePCState,
        PlistValue(PlistDict{{"ann@example.com", PlistDict{{"EnableMultipleMacBackupKey", "1"},
                                                          {"MultipleMacFolderName", name}}}}));
  }
  // Runs the rename on a worker as the tab does and waits for its result on the main queue.
  void rename(ComputerNickName& name, bool flag, const std::string& text) {
    // The join makes sure the worker has queued its result before the marker is queued. The main
    // queue runs its blocks in order, so once done is set the result has been handled. The pump is
    // needed because nothing else runs that queue in the test.
    bool done = false;
    std::thread worker([&] { name.updateMPCNameCLUCommand(flag, text); });
    worker.join();
    platform::DispatchQueue::main()->async([&] { done = true; });
    ASSERT_TRUE(pump_.runUntil([&] { return done; }));
  }

  testsupport::TestResource resource_;
  testsupport::StandInUtility utility_;
  testsupport::MainQueuePump pump_;
  DaemonStandInHost host_;
  ComputerNickName::Files files_;
  std::vector<ComputerNickName::Shown> shown_;
};

TEST_F(ComputerNickNameTest, TheRenameGivesTheUtilityItsTwelveArgumentsAndTheSecretsOnlyAsFiles) {
  auto name = make();
  name->setFieldText("Studio");
  name->beginEditing("Studio");
  rename(*name, false, "Studio");
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  const auto& args = call->arguments;
  ASSERT_EQ(args.size(), 12u);
  EXPECT_EQ(args[0], "--nick-update");
  // rfind with position 0 matches at the very start only, so this is a prefix check. The file's
  // own name under the secrets folder may differ from run to run.
  EXPECT_EQ(args[1].rfind("--password-file=" + files_.secretsFolder + "/", 0), 0u) << args[1];
  EXPECT_EQ(args[2].rfind("--pvt-key=" + files_.secretsFolder + "/", 0), 0u) << args[2];
  EXPECT_EQ(args[3], "--xml-output");
  EXPECT_EQ(args[4], "--nick-name=Studio");
  EXPECT_EQ(args[5], "--port=443");
  EXPECT_EQ(args[6], "--encode");
  EXPECT_EQ(args[7], "--device-id=dev-1234-5678");
  EXPECT_EQ(args[8], "--proxy=");
  // The text after "Linux " depends on the machine, so it is not compared.
  EXPECT_EQ(args[9].rfind("--os=Linux ", 0), 0u);
  EXPECT_EQ(args[10], "--location=Home");
  EXPECT_EQ(args[11], "ann@example.com@srv.example::home/");
  for (const auto& file : call->secretFiles) {
    EXPECT_FALSE(file.missing) << file.option;
    EXPECT_EQ(file.mode, 0600u) << file.option;
  }
  EXPECT_FALSE(std::filesystem::exists(args[1].substr(args[1].find('=') + 1))) << "removed after the run";
  EXPECT_FALSE(std::filesystem::exists(args[2].substr(args[2].find('=') + 1)));
  // Other processes on the machine can see a program's arguments, so neither secret may appear in
  // any of them. The traces below are held to the same rule.
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find("pw-secret"), std::string::npos);
    EXPECT_EQ(arg.find("key-secret"), std::string::npos);
  }
  for (const auto& line : host_.traces) EXPECT_EQ(line.find("secret"), std::string::npos) << line;

  EXPECT_EQ(storedName(), "Studio");
  EXPECT_EQ(host_.refreshes, (std::vector<std::string>{"MPCUpdated"}));
  EXPECT_EQ(host_.channels, (std::vector<std::string>{"Settings"})) << "the flag NO always tells the console";
  EXPECT_FALSE(name->isMPCNameUpdateInProgress());
}

TEST_F(ComputerNickNameTest, TheProxyOptionAndItsPasswordComeFromTheOneProxyRecord) {
  platform::PropertyList::writeFile(
      files_.proxySettings, PlistValue(PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "10.0.0.1"}, {"ProxyPort", "3128"},
                                                 {"ProxyAuthEnable", 1}, {"ProxyUserName", "proxyuser"}}));
  // The lookup is shared by the whole process. It is reset right after the rename and before the
  // first assertion that could end the test, so it cannot reach another test.
  ProxySettings::setPasswordLookup([](uid_t) { return std::optional<std::string>("proxy-secret"); });
  auto name = make();
  name->setFieldText("Studio");
  rename(*name, false, "Studio");
  ProxySettings::setPasswordLookup({});
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  ASSERT_EQ(call->arguments.size(), 12u);
  // The user name is followed by a colon with nothing after it; the password travels in the
  // environment variable instead of the arguments.
  EXPECT_EQ(call->arguments[8], "--proxy=proxyuser:@10.0.0.1:3128");
  for (const auto& arg : call->arguments) EXPECT_EQ(arg.find("proxy-secret"), std::string::npos) << arg;
  EXPECT_EQ(call->environment, std::vector<std::string>{"VELMOR_PROXY_PASSWORD=proxy-secret"});
}

TEST_F(ComputerNickNameTest, TheSaveButtonsRenameTellsTheConsoleOnlyWhenTheNameChanged) {
  auto name = make();
  // Editing starts and ends with "Studio", so with the flag set the console hears nothing. The
  // second round starts with "Studio" and ends with "Office", which gives the single "Settings"
  // message.
  name->setFieldText("Studio");
  name->beginEditing("Studio");
  rename(*name, true, "Studio");
  EXPECT_TRUE(host_.channels.empty());
  name->beginEditing("Studio");
  name->setFieldText("Office");
  rename(*name, true, "Office");
  EXPECT_EQ(host_.channels, (std::vector<std::string>{"Settings"}));
  EXPECT_EQ(storedName(), "Office");
}

TEST_F(ComputerNickNameTest, FailedRenamesShowTheStoredNameOnlyForNetworkFailures) {
  store("Stored");
  auto name = make();
  name->setFieldText("Typed");
  // The leading number is the call it applies to. Both calls exit with 1, so the error text alone
  // tells a network failure from a refusal.
  utility_.setScript("1: stderr The request timed out\n1: exit 1\n2: stderr Permission denied\n2: exit 1\n");
  rename(*name, true, "Typed");
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.back().text, "Stored");
  EXPECT_EQ(storedName(), "Stored");

  // Emptied so that anything found after the second rename comes from that rename.
  shown_.clear();
  name->setFieldText("Typed");
  rename(*name, true, "Typed");
  EXPECT_TRUE(shown_.empty()) << "the typed name stays in the field";
  EXPECT_EQ(name->fieldText(), "Typed");
  EXPECT_EQ(storedName(), "Stored");
  // Neither failure may announce a new name, since the stored one did not change.
  EXPECT_TRUE(host_.refreshes.empty());
}

TEST_F(ComputerNickNameTest, ARenameThatOutlivesTheTimeOutIsStoppedAndCountsAsTimedOut) {
  store("Stored");
  auto name = make();
  // Short, because the scripted utility does not end by itself and the rename waits until this
  // time has passed.
  name->setTimeout(std::chrono::milliseconds(200));
  utility_.setScript("hang\n");
  rename(*name, true, "Typed");
  // Proves that the utility was started and really hung, so the result below comes from the
  // time-out and not from a failed start.
  ASSERT_TRUE(utility_.waitForEvent(1, "hanging"));
  ASSERT_FALSE(shown_.empty());
  EXPECT_EQ(shown_.back().text, "Stored");
  EXPECT_FALSE(name->isMPCNameUpdateInProgress());
}

TEST_F(ComputerNickNameTest, NamesThatAreNotOneFolderNameAreRefusedAndNothingIsStoredOrSent) {
  auto name = make();
  // A slash would make two path parts, and the two dot names stand for folders that already exist.
  // The check, the save and the rename must each refuse them, because the rename can be called
  // without a save before it.
  for (const char* typed : {"a/b", "..", "."}) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(ComputerNickName::refusal(typed), "This computer name cannot be used.");
    name->setFieldText(typed);
    EXPECT_FALSE(name->saveMPCName());
    name->updateMPCNameCLUCommand(true, typed);
  }
  EXPECT_FALSE(std::filesystem::exists(files_.multiplePCState));
  EXPECT_EQ(utility_.callCount(), 0);
  // A usable name gives an empty optional, so no text means accepted.
  EXPECT_FALSE(ComputerNickName::refusal("Studio 2"));
}

TEST_F(ComputerNickNameTest, TheStoreKeepsOtherAccountsAndAnEmptyFieldStoresTheMachinesName) {
  // Bob's entry is there to show that the save adds ann's beside it and does not replace the file.
  platform::PropertyList::writeFile(files_.multiplePCState,
                                    PlistValue(PlistDict{{"bob", PlistDict{{"MultipleMacFolderName", "Bobs"}}}}));
  host_.dedupServer = false;
  auto name = make();
  name->setFieldText("");
  ASSERT_TRUE(name->saveMPCName());
  EXPECT_EQ(storedName(), DKUtility::machineName());
  const auto root = platform::LockedPlist::read(files_.multiplePCState);
  EXPECT_EQ(root->at("bob"), PlistValue(PlistDict{{"MultipleMacFolderName", "Bobs"}}));
  EXPECT_EQ(root->at("ann@example.com").asDict()->at("EnableMultipleMacBackupKey").stringValue(), "1");
}

TEST_F(ComputerNickNameTest, ALongNameIsShownCutInTheMiddleWithTheWholeNameAsToolTip) {
  const std::string longName(30, 'a');
  const std::string whole = longName + std::string(30, 'b');
  const auto shown = ComputerNickName::shown(whole);
  EXPECT_EQ(shown.toolTip, whole);
  // The 60 characters become 24 from the start, an ellipsis and 25 from the end, 50 in all. The
  // ellipsis is a single character written as three UTF-8 bytes, so the length in bytes is 52.
  EXPECT_EQ(shown.text, std::string(24, 'a') + "\xE2\x80\xA6" + std::string(25, 'b'));
  EXPECT_EQ(ComputerNickName::shown("Short").toolTip, "");
}

TEST_F(ComputerNickNameTest, ACharacterTheServerCannotTakeIsUndoneWhileTyping) {
  host_.dedupServer = false;
  auto name = make();
  // Sets the text that a refused change falls back to; every accepted change then takes its place.
  name->beginEditing("Studio");
  EXPECT_EQ(name->textDidChange("Studio#"), "Studio");
  EXPECT_EQ(name->textDidChange("Studio2"), "Studio2");
  // The last accepted text is "Studio2", so that comes back whole and not just a text with its
  // last character cut.
  EXPECT_EQ(name->textDidChange("St#udio2"), "Studio2") << "typed in the middle";
  EXPECT_EQ(name->textDidChange("Stu"), "Stu") << "shorter texts are not checked";
  host_.dedupServer = true;
  // One character longer than the accepted "Stu" and with the same sign that was refused above,
  // yet it passes because the server is now a dedup one.
  EXPECT_EQ(name->textDidChange("Stu#"), "Stu#") << "dedup names are checked when sent";
}

}  // namespace
}  // namespace velmor::app
