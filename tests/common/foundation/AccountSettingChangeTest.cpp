// The one check of an account setting change before the daemon writes root's files: each setting takes
// only its own keys, of their own type and range, with plain names; and what a program sends is what the
// daemon reads.
#include "common/foundation/AccountSettingChange.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor {
namespace {

using Json = nlohmann::json;
using platform::PlistDict;
using platform::PlistValue;

// Builds the data part only, the shape fromData takes, without the message's type. The profile
// name and the default account are ones the round trip below accepts, so a refusal comes from the
// setting, the values or an account passed on purpose. values is raw Json and not a PlistDict, so
// that wrong types can be written down at all.
Json changeOf(const std::string& setting, Json values, const std::string& account = "acct") {
  return {{"requestId", 3}, {"profileName", "anna"}, {"userName", account}, {"setting", setting}, {"values", values}};
}

// Each change goes the whole way: a factory builds it, message() writes it as JSON, and fromData
// reads the data part back. A key that one side writes and the other refuses, or a value that
// comes back different, fails here.
TEST(AccountSettingChangeTest, WhatAProgramSendsIsWhatTheDaemonReads) {
  // Whole seconds, so the comparison after the round trip does not depend on how a fraction of a
  // second is carried.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1797719400));
  // The samples sit on the edges of what is accepted: a limit of 1 and of 100, a battery level of
  // 100, a used size of 0 beside a total of 5120. Others carry characters a narrower check would
  // refuse, such as the colons of an IPv6 address, a backslash and an @ in the proxy's user name,
  // or a typographic apostrophe in a folder name.
  for (const AccountSettingChange& sent :
       {AccountSettingChange::bandwidth("anna", "acct",
                                        {{"EnableBandwidthThrottleKey", PlistValue(true)},
                                         {"BandwidthThrottleKey", PlistValue(1)},
                                         {"BandwidthThrottleAutoPauseKey", PlistValue(100)}}),
        AccountSettingChange::cutoff("anna", "acct",
                                     {{"NetworkDriveEnableCutoffTimeKey", PlistValue(false)},
                                      {"NetworkDriveCutoffTimeKey", PlistValue(platform::PlistDate{at})}}),
        AccountSettingChange::continuousProtection("anna", "acct", true, "60"),
        AccountSettingChange::computerFolder("anna", "acct",
                                             {{"MultipleMacFolderName", PlistValue("Anna\xE2\x80\x99s Studio")},
                                              {"LocalBackupPath", PlistValue("Backup Drive")}}),
        AccountSettingChange::battery("anna", "acct",
                                      {{"batteryButtonStatus", PlistValue(std::int64_t{1})},
                                       {"batteryStepper", PlistValue(std::int64_t{0})},
                                       {"batteryPercent", PlistValue(std::int64_t{100})}}),
        AccountSettingChange::quota("anna", "acct", 1024, 2.861023),
        AccountSettingChange::quota("anna", "acct", 5120, 0),
        AccountSettingChange::proxy("anna", "acct",
                                    {{"ProxyEnable", PlistValue(std::int64_t{1})},
                                     {"ProxyAuthEnable", PlistValue(std::int64_t{1})},
                                     {"ProxyAddress", PlistValue("fd00::1")},
                                     {"ProxyPort", PlistValue("3128")},
                                     {"ProxyUserName", PlistValue("corp\\anna@example.com")}})}) {
    const Json message = sent.message();
    EXPECT_EQ(message["type"], AccountSettingChange::kType);
    std::string why;
    const auto read = AccountSettingChange::fromData(message["data"], why);
    // Stops the test on a refusal, because the lines below dereference read; the samples after the
    // refused one are then not tried.
    ASSERT_TRUE(read) << why << " " << message.dump();
    EXPECT_EQ(read->setting, sent.setting);
    EXPECT_EQ(read->profileName, "anna");
    EXPECT_EQ(read->userName, "acct");
    // Compares the whole dictionary, so a key dropped or added on the way fails as well as a
    // changed value, and 2.861023 must come back as the same number.
    EXPECT_EQ(read->values, sent.values) << message.dump();
  }
  // The machine's proxy before anyone signs in: no account.
  const AccountSettingChange none = AccountSettingChange::proxy(
      "anna", "", {{"ProxyEnable", PlistValue(std::int64_t{0})}, {"ProxyAuthEnable", PlistValue(std::int64_t{0})}});
  std::string why;
  // A proxy change may come with an empty account, whereas the table of refusals below has a
  // cutoff change refused for just that, so the rule on the account depends on the setting.
  const auto read = AccountSettingChange::fromData(none.message()["data"], why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(read->userName, "");
  EXPECT_EQ(read->values, none.values);
  // Switched off, protection sends no frequency.
  EXPECT_EQ(AccountSettingChange::continuousProtection("anna", "acct", false, "10").values,
            (PlistDict{{"Enabled", PlistValue(std::string("0"))}}));
}

// The proxy cases keep the rest of the dictionary acceptable, so that the point named is what gets
// refused. ProxyEnable 0 takes no address, 1 wants a port beside the address, and a user name goes
// with ProxyAuthEnable 1 and not with 0.
TEST(AccountSettingChangeTest, ValuesOutsideTheirSettingAndUnplainNamesAreRefused) {
  const struct {
    const char* what;
    // Numbers are held to type and range: a battery switch of 1 passes while 1.0, 2 and true do
    // not. 18446744073709551615 is the largest unsigned 64-bit number and would turn into -1 if
    // cast to a signed one, so the range has to be checked on the value as sent. 1e300 is a valid
    // JSON number beyond any 64-bit integer. Braces around key and value pairs become an object,
    // but empty braces would give null, so the case without values writes Json::object().
    Json data;
  } cases[] = {
      {"a limit of 0", changeOf("bandwidth", {{"BandwidthThrottleKey", 0}})},
      {"a limit above 100", changeOf("bandwidth", {{"BandwidthThrottleForIdleKey", 101}})},
      {"a huge limit", changeOf("bandwidth", {{"BandwidthThrottleKey", 18446744073709551615ull}})},
      {"a limit as text", changeOf("bandwidth", {{"BandwidthThrottleKey", "50"}})},
      {"a fractional limit", changeOf("bandwidth", {{"BandwidthThrottleKey", 50.5}})},
      {"a switch as a number", changeOf("bandwidth", {{"EnableBandwidthThrottleKey", 1}})},
      {"another setting's key", changeOf("bandwidth", {{"EnableCutoffTimeKey", true}})},
      {"a time as text", changeOf("cutoff", {{"CutoffTimeKey", "22:30"}})},
      {"a time past what a date keeps", changeOf("cutoff", {{"CutoffTimeKey", 1e300}})},
      {"the account's name in the protection file", changeOf("continuousProtection", {{"Username", "other"}})},
      {"an unknown frequency", changeOf("continuousProtection", {{"Frequency", "5"}})},
      {"on as a boolean", changeOf("continuousProtection", {{"Enabled", true}})},
      {"a folder name with a slash", changeOf("computerFolder", {{"MultipleMacFolderName", "a/b"}})},
      {"a folder name of dots", changeOf("computerFolder", {{"MultipleMacFolderName", ".."}})},
      {"a volume name too long", changeOf("computerFolder", {{"LocalBackupPath", std::string(256, 'v')}})},
      {"an empty volume name", changeOf("computerFolder", {{"LocalBackupPath", ""}})},
      {"a battery switch of 2", changeOf("battery", {{"batteryButtonStatus", 2}})},
      {"a battery switch as a boolean", changeOf("battery", {{"batteryStepper", true}})},
      {"a battery switch as a fraction", changeOf("battery", {{"batteryButtonStatus", 1.0}})},
      {"a battery level of 0", changeOf("battery", {{"batteryPercent", 0}})},
      {"a quota total of 0", changeOf("quota", {{"TOTALQUOTASIZE", 0}, {"USEDQUOTASIZE", 1}})},
      {"a used size below 0", changeOf("quota", {{"TOTALQUOTASIZE", 10}, {"USEDQUOTASIZE", -1}})},
      {"a quota past the largest", changeOf("quota", {{"TOTALQUOTASIZE", 1e300}, {"USEDQUOTASIZE", 1}})},
      {"a quota as text", changeOf("quota", {{"TOTALQUOTASIZE", "1024"}, {"USEDQUOTASIZE", 1}})},
      {"a quota without its used size", changeOf("quota", {{"TOTALQUOTASIZE", 1024}})},
      {"a used size without its quota", changeOf("quota", {{"USEDQUOTASIZE", 1}})},
      {"no values", changeOf("bandwidth", Json::object())},
      {"values no dictionary", changeOf("bandwidth", Json::array({1}))},
      {"an unknown setting", changeOf("printer", {{"Enabled", "1"}})},
      {"a proxy choice of 3", changeOf("proxy", {{"ProxyEnable", 3}, {"ProxyAuthEnable", 0}})},
      {"a proxy choice as text", changeOf("proxy", {{"ProxyEnable", "0"}, {"ProxyAuthEnable", 0}})},
      {"a proxy host with an @", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                    {"ProxyAddress", "evil@host"}, {"ProxyPort", "80"}})},
      {"a proxy host with a blank", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                       {"ProxyAddress", "a b"}, {"ProxyPort", "80"}})},
      {"a proxy port of 0", changeOf("proxy", {{"ProxyEnable", 2}, {"ProxyAuthEnable", 0},
                                               {"ProxyAddress", "p"}, {"ProxyPort", "0"}})},
      {"a proxy port as a number", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                      {"ProxyAddress", "p"}, {"ProxyPort", 8080}})},
      {"a proxy without its port",
       changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0}, {"ProxyAddress", "p"}})},
      {"no proxy with an address", changeOf("proxy", {{"ProxyEnable", 0}, {"ProxyAuthEnable", 0},
                                                      {"ProxyAddress", "p"}, {"ProxyPort", "80"}})},
      {"a proxy without its switches", changeOf("proxy", {{"ProxyAddress", "p"}, {"ProxyPort", "80"}})},
      {"a proxy user name with a colon", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1},
                                                            {"ProxyAddress", "p"}, {"ProxyPort", "80"},
                                                            {"ProxyUserName", "a:b"}})},
      {"authentication without its user name", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 1},
                                                                  {"ProxyAddress", "p"}, {"ProxyPort", "80"}})},
      {"a user name without authentication", changeOf("proxy", {{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                                                {"ProxyAddress", "p"}, {"ProxyPort", "80"},
                                                                {"ProxyUserName", "u"}})},
      {"a proxy password in the file", changeOf("proxy", {{"ProxyEnable", 0}, {"ProxyAuthEnable", 0},
                                                          {"ProxyPassword", "secret"}})},
      {"an account leaving its folder", changeOf("cutoff", {{"EnableCutoffTimeKey", true}}, "../etc")},
      {"an empty account", changeOf("cutoff", {{"EnableCutoffTimeKey", true}}, "")},
      {"no dictionary", Json("bandwidth")},
  };
  for (const auto& c : cases) {
    // New for each case, so a reason left by the one before cannot satisfy the check that why is
    // filled.
    std::string why;
    EXPECT_FALSE(AccountSettingChange::fromData(c.data, why)) << c.what;
    // A refusal has to give its reason here, since the empty result carries no detail of its own.
    EXPECT_FALSE(why.empty()) << c.what;
  }
}

}  // namespace
}  // namespace velmor
