#include "app/login/LoginViewController.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/foundation/StringExtensions.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::app::LoginViewController;

PlistValue text(const char* value) { return PlistValue(std::string(value)); }

class RecordingShell : public velmor::app::LoginViewControllerDelegate {
 public:
  void loginSuccessfulWithDetails(const PlistDict& user, const PlistDict& account) override {
    ++signIns;
    userDetails = user;
    accountDetails = account;
  }
  void onDisconnect() override { ++disconnects; }
  int signIns = 0, disconnects = 0;
  PlistDict userDetails, accountDetails;
};

class SignedOutPage : public LoginViewController {
 public:
  using LoginViewController::LoginViewController;
  void showSignedOutPage() override { ++shown; }
  int shown = 0;
};

class AutoLoginTest : public ::testing::Test {
 protected:
  SignedOutPage& screen() {
    if (!screen_) {
      screen_ = std::make_unique<SignedOutPage>(LoginViewController::Options{lastLogin, user, secrets});
      screen_->setDelegate(&shell);
    }
    return *screen_;
  }
  void writeDetails(const PlistDict& details) {
    ASSERT_TRUE(platform::PropertyList::writeFile(lastLogin, PlistValue(details), 0600));
  }

  std::string user = ::getpwuid(::getuid())->pw_name;
  testsupport::TempDir home;
  std::string lastLogin = home.file("lastLogin.plist");
  std::shared_ptr<const velmor::LoginSecrets> secrets = std::make_shared<const velmor::LoginSecrets>(
      std::make_shared<const platform::Keychain>([this](std::string_view) { return std::optional<std::string>(home.path()); }));
  RecordingShell shell;
  std::unique_ptr<SignedOutPage> screen_;
};

TEST_F(AutoLoginTest, StoredDetailsWithTheirKeychainSecretsSignInWithoutTheService) {
  writeDetails({{"VelmorUsername", text("ann@example.com")}, {"isZTS", PlistValue(true)}, {"dedup", text("on")},
                {"EncType", text("PRIVATE")}, {"AccountPlanType", text("Unlimited")}, {"AccessType", text("ReadOnly")},
                {"serverName", text("s1")}});
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "VelmorPassword", "pw"));
  ASSERT_FALSE(secrets->store(user, "ann@example.com", "pvtkey", "key"));
  EXPECT_TRUE(screen().autoLogin());
  EXPECT_TRUE(screen().isAutoLogin());
  EXPECT_EQ(shell.signIns, 1);
  EXPECT_EQ(shell.accountDetails, (PlistDict{{"IsZTS", PlistValue(true)}, {"dedup", text("on")},
                                             {"EncType", text("PRIVATE")}, {"AccountPlanType", text("Unlimited")},
                                             {"AccessType", text("ReadOnly")}, {"SubAccount", text("false")},
                                             {"AccountPlan", text("PAID")}}));
  EXPECT_EQ(shell.userDetails.at("VelmorPassword").stringValue(), "pw");
  EXPECT_EQ(shell.userDetails.at("pvtkey").stringValue(), "key");
  EXPECT_EQ(shell.userDetails.at("serverName").stringValue(), "s1");
  EXPECT_EQ(screen().mLastLoggedInUser(), "ann@example.com");
}

TEST_F(AutoLoginTest, AnOlderFilesScrambledPasswordStillSignsIn) {
  writeDetails({{"Username", text("ann@example.com")}, {"Password", text(velmor::encryptedString("pw").c_str())},
                {"SubAccount", text("true")}, {"AccountPlan", text("Unpaid")}});
  EXPECT_TRUE(screen().autoLogin());
  EXPECT_EQ(shell.userDetails.at("Password").stringValue(), "pw");
  EXPECT_EQ(shell.accountDetails.at("SubAccount").stringValue(), "true");
  EXPECT_EQ(shell.accountDetails.at("AccountPlan").stringValue(), "Unpaid");
}

TEST_F(AutoLoginTest, WithoutDetailsAUserNameAPasswordOrRememberingTheSignedOutPageShows) {
  struct Case {
    const char* name;
    bool write;
    PlistDict details;
  };
  const std::vector<Case> cases = {
      {"no file", false, {}},
      {"no password", true, {{"VelmorUsername", text("ann@example.com")}}},
      {"no user name", true, {{"VelmorPassword", text(velmor::encryptedString("pw").c_str())}}},
      {"not remembered", true,
       {{"VelmorUsername", text("ann@example.com")}, {"VelmorPassword", text(velmor::encryptedString("pw").c_str())},
        {"RememberDetails", PlistValue(0)}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(lastLogin);
    if (c.write) writeDetails(c.details);
    screen_.reset();
    EXPECT_FALSE(screen().autoLogin()) << c.name;
    EXPECT_FALSE(screen().isAutoLogin()) << c.name;
    EXPECT_EQ(screen().shown, 1) << c.name;
  }
  EXPECT_EQ(shell.signIns, 0);
}

TEST_F(AutoLoginTest, DisconnectingEndsInTheShellsOnDisconnect) {
  screen().DisconnectAccount();
  EXPECT_TRUE(screen().isDisconnected());
  EXPECT_EQ(shell.disconnects, 1);
}

}  // namespace
