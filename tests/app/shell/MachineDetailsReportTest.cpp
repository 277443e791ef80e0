// The machine's details reach the account web service's device script as a form whose values cannot
// change it, and a dedup account's enumeration settings gain a daily entry only when it has none.
#include <gtest/gtest.h>

#include "app/shell/MachineDetailsReport.h"
#include "app/shell/PostLoginSetup.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace machine_details_report_test {

using velmor::app::MachineDetailsReport;

TEST(MachineDetailsReport, TheFormReachesTheDeviceScriptWithEveryValueEncoded) {
  testsupport::HttpsStandIn server;
  testsupport::HttpTestContext http;
  // The password and device name carry the form's own separators. Sent raw, "p&w=1" would end the
  // password at "p" and add a field "w", and "&x=y" would add a field "x".
  MachineDetailsReport::Details details{"ann@example.com", "p&w=1", "Ann's Mac&x=y", "id-1", "12.4", "3.1"};
  std::vector<std::string> traces;
  ASSERT_TRUE(MachineDetailsReport::updateUserMachineDetails(
      "127.0.0.1:" + std::to_string(server.port()), details, http.context.proxySettingsPath,
      [&](const std::string& line) { traces.push_back(line); }));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, MachineDetailsReport::kScript);
  // Spaces become %20, not a plus sign, and the version "12.4" goes out behind a fixed "Mac OS "
  // prefix. The body is compared whole, so the order of the fields counts too.
  EXPECT_EQ(requests[0].body,
            "username=ann%40example.com&password=p%26w%3D1&device_name=Ann%27s%20Mac%26x%3Dy&device_id=id-1&"
            "enabled=1&os=Mac%20OS%2012.4&version=3.1");
  const auto type = requests[0].headers.find("Content-Type");
  // Stops the test here when the header is missing, because the next line dereferences the
  // iterator.
  ASSERT_NE(type, requests[0].headers.end());
  EXPECT_EQ(type->second, "application/x-www-form-urlencoded");
  EXPECT_EQ(traces, (std::vector<std::string>{"updating User Machine Details"}));
}

TEST(MachineDetailsReport, ADedupAccountsEnumerationEntryIsAddedOnlyWhenMissing) {
  testsupport::TempDir dir;
  const std::string path = dir.file("EnumerationVerifySelection.plist");
  // The extra 400 ms show that the stored date keeps whole seconds: 1,700,000,000.4 is read back
  // as 1,700,000,000.
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
                   std::chrono::milliseconds(400);
  using velmor::app::PostLoginSetup;
  ASSERT_TRUE(PostLoginSetup::writeEnumerationVerifySelectionSettingsPlist(path, "ann", now));
  auto settings = platform::PropertyList::readDictionary(path);
  ASSERT_TRUE(settings);
  // This reference points into settings, so it must not be used once settings is read again below.
  const auto& entry = *settings->at("ann").asDict();
  EXPECT_EQ(entry.at("VerifySelection").stringValue(), "1");
  EXPECT_EQ(entry.at("EnumerationFrequency").stringValue(), "Days");
  EXPECT_EQ(entry.at("EnumerationTime").asDate()->time, std::chrono::floor<std::chrono::seconds>(now));

  // False means that ann already had an entry. The time passed here is five hours later, so an
  // overwrite would show in the date checked below.
  EXPECT_FALSE(
      PostLoginSetup::writeEnumerationVerifySelectionSettingsPlist(path, "ann", now + std::chrono::hours(5)));
  // Entries are kept per account: bob's is added beside ann's in the same file, which makes two.
  EXPECT_TRUE(PostLoginSetup::writeEnumerationVerifySelectionSettingsPlist(path, "bob", now));
  settings = platform::PropertyList::readDictionary(path);
  EXPECT_EQ(settings->at("ann").asDict()->at("EnumerationTime").asDate()->time,
            std::chrono::floor<std::chrono::seconds>(now));
  EXPECT_EQ(settings->size(), 2u);
}

}  // namespace machine_details_report_test
