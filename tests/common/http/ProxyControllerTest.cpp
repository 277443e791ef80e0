#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "common/foundation/StringExtensions.h"
#include "common/http/ProxyController.h"
#include "tests/common/http/HttpTestContext.h"

using namespace velmor;

namespace {

TEST(ProxyControllerTest, ProxyOptionFromTheSettingsFile) {
  const struct {
    const char* what;
    std::optional<platform::PlistDict> file;
    std::optional<std::string> keychain;
    std::string argument;
    std::string passwordInEnvironment;
  } cases[] = {
      {"no file", std::nullopt, std::nullopt, "--proxy=", ""},
      {"by hand, no authentication",
       platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "10.0.0.1"}, {"ProxyPort", "3128"}, {"ProxyAuthEnable", 0},
                           {"ProxyUserName", "ignored"}},
       "pw", "--proxy=:@10.0.0.1:3128", ""},
      {"from the system, stored like by hand",
       platform::PlistDict{{"ProxyEnable", 2}, {"ProxyAddress", "10.0.0.1"}, {"ProxyPort", "3128"}},
       std::nullopt, "--proxy=:@10.0.0.1:3128", ""},
      {"no proxy, keys left over",
       platform::PlistDict{{"ProxyEnable", 0}, {"ProxyAddress", "10.0.0.1"}, {"ProxyPort", "3128"}}, "pw",
       "--proxy=", ""},
      {"authentication with an empty user",
       platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "p"}, {"ProxyPort", "8"}, {"ProxyAuthEnable", 1},
                           {"ProxyUserName", ""}},
       "pw", "--proxy=:@p:8", ""},
      {"user with : and @ passed unchanged, password from the keychain",
       platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "p"}, {"ProxyPort", "8"}, {"ProxyAuthEnable", 1},
                           {"ProxyUserName", "dom:a@b"}, {"ProxyPassword", encryptedString("older")}},
       "from-keychain", "--proxy=dom:a@b:@p:8", "from-keychain"},
      {"older file: scrambled password read when the keychain has none",
       platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "p"}, {"ProxyPort", "8"}, {"ProxyAuthEnable", 1},
                           {"ProxyUserName", "u"}, {"ProxyPassword", encryptedString("older")}},
       std::nullopt, "--proxy=u:@p:8", "older"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::HttpTestContext env;
    env.keychainPassword = c.keychain;
    if (c.file) env.writeProxySettings(*c.file);
    const auto controller = ProxyController::initWithProxyDetailsFilePath(env.context.proxySettingsPath);
    EXPECT_EQ(controller.proxyArgument(), c.argument);
    const auto environment = controller.proxyEnvironment();
    const auto it = environment.find(ProxyController::kProxyPasswordVariable);
    EXPECT_EQ(it == environment.end() ? "" : it->second, c.passwordInEnvironment);
    // The password never appears in the argument.
    if (!c.passwordInEnvironment.empty()) {
      EXPECT_EQ(controller.proxyArgument().find(c.passwordInEnvironment), std::string::npos);
    }
  }
}

TEST(ProxyControllerTest, ThePasswordGoesOnlyToRunsOfTheFilesOwner) {
  testsupport::HttpTestContext env;
  env.keychainPassword = "owners-secret";
  env.writeProxySettings(platform::PlistDict{{"ProxyEnable", 1}, {"ProxyAddress", "p"}, {"ProxyPort", "8"},
                                             {"ProxyAuthEnable", 1}, {"ProxyUserName", "u"}});
  const auto controller = ProxyController::initWithProxyDetailsFilePath(env.context.proxySettingsPath);
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const auto password = [](const std::map<std::string, std::string>& environment) {
    const auto it = environment.find(ProxyController::kProxyPasswordVariable);
    return it == environment.end() ? std::string() : it->second;
  };
  // The file is this process's: its own runs and a run as its user get the password.
  EXPECT_EQ(password(controller.proxyEnvironment()), "owners-secret");
  EXPECT_EQ(password(controller.proxyEnvironmentFor(me->pw_name)), "owners-secret");
  // Another user's run, or a user that does not exist, gets none; the option is the same for all.
  if (std::string(me->pw_name) != "nobody") { EXPECT_EQ(password(controller.proxyEnvironmentFor("nobody")), ""); }
  EXPECT_EQ(password(controller.proxyEnvironmentFor("no-such-user-here")), "");
  EXPECT_EQ(controller.proxyArgument(), "--proxy=u:@p:8");
}

TEST(ProxyControllerTest, SettingFilePathInitReadsNothingAndFieldsCanBeSet) {
  testsupport::HttpTestContext env;
  env.writeProxySettings({{"ProxyEnable", 1}, {"ProxyAddress", "p"}, {"ProxyPort", "8"}});
  auto controller = ProxyController::initWithProxySettingFilePath(env.context.proxySettingsPath);
  EXPECT_EQ(controller.proxyArgument(), "--proxy=");
  ASSERT_TRUE(controller.proxySetting());
  EXPECT_EQ(controller.proxySetting()->at("ProxyAddress").stringValue(), "p");
  controller.setIpaddress("h");
  controller.setPort("1");
  controller.setUserName("u");
  controller.setPassword("pw");
  EXPECT_EQ(controller.proxyArgument(), "--proxy=u:@h:1");
  EXPECT_EQ(controller.proxyEnvironment().at(ProxyController::kProxyPasswordVariable), "pw");
}

TEST(ProxyControllerTest, SharedInstanceKeepsTheFirstPath) {
  testsupport::TempDir dir;
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("a.plist"), platform::PlistDict{{"ProxyEnable", 1}}));
  ProxyController& first = ProxyController::sharedProxyControllerForPath(dir.file("a.plist"));
  ProxyController& second = ProxyController::sharedProxyControllerForPath(dir.file("b.plist"));
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second.proxySetting());
}

}  // namespace
