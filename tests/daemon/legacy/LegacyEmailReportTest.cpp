// The e-mail report of an older job at the account service: which settings and outcomes post one (an
// ordinary completion included), what the posted form carries and that it decodes back to the very texts,
// the account's settings read from the profile's own home, and the reports that go nowhere (an
// administrator's block, no service host, a service that refuses).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/Settings.h"
#include "daemon/legacy/LegacyEmailReport.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/daemon/legacy/LegacyFixture.h"
#include "tests/support/AccountServiceStandIn.h"

namespace velmor::daemon::legacytest {
namespace {

using platform::PlistDict;
using MailJob = LegacyEmailReport::Job;

// Only requests to this path count as mails in mails(); the refused report is scripted on the same
// path.
constexpr const char* kMailPath = LegacyEmailReport::kServiceScript.path;

// Turns each "%XX" back into its byte: "a%3Db" has '%' at 1, takes "3D" as hex 61 and gives "a=b".
// A '%' without two characters behind it is copied as it stands, and a '+' stays a '+', so a space
// sent that way would fail the comparisons. std::stoi throws on characters that are not hex, which
// fails the test.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of a form body, in order of arrival, decoded.
std::map<std::string, std::string> mailFormFields(const std::string& body) {
  // The map holds the fields sorted by name, and a name that comes twice keeps its last value.
  std::map<std::string, std::string> fields;
  std::size_t start = 0;
  // With no '&' left, end becomes body.size() and start one more, which ends the loop. "A=1&B=2"
  // gives the ends 3 and 7, then start is 8 against a size of 7. An empty body makes one pass with
  // an empty pair, which is dropped.
  while (start <= body.size()) {
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // The pair is split at its first '=' before the value is decoded, so an encoded '&' or '='
    // inside a text cannot act as a separator.
    if (eq != std::string::npos) fields[pair.substr(0, eq)] = percentDecoded(pair.substr(eq + 1));
    start = end + 1;
  }
  return fields;
}

// Points the reports at a local account service and the account's state at the test's own folder.
// Tests send with LegacyEmailReport::send and then read what arrived through mails().
class LegacyEmailReportTest : public LegacyFixture {
 protected:
  LegacyEmailReportTest() {
    // The first path takes the account alone, the second the profile's home and then the account;
    // the tests write their files to the places these patterns give.
    addResourceValues(
        {{"NotificationDetailsRootFilePath", dir_.file("state/users/%@/NotificationDetails.plist")},
         {"NotificationDetailsFilePath", "%@/.config/velmor/%@/NotificationDetails.plist"},
         {"ApplicationFullName", "Velmor Backup"},
         {"ReleaseDate", "2026-01-01"}});
    writeSettings({{"AccountWebServiceHost", "127.0.0.1:" + std::to_string(service_.server().port())}});
  }

  // A backup that went well in full unless told otherwise, 10 of 10 files; tests change single
  // fields on the copy they get.
  MailJob job(std::int64_t total = 10, std::int64_t successes = 10) const {
    MailJob j;
    j.facts.account = "acct";
    j.facts.total = total;
    j.facts.successes = successes;
    j.profile = profile_;
    j.status = "Backup completed successfully.";
    j.backupStatus = "Success";
    j.scheduleTime = std::chrono::system_clock::now();
    return j;
  }
  // Mode 0 asks for a report of every job, mode 1 for failures only, as the case table below
  // shows.
  static PlistDict onlineSettings(int enabled, int mode, const std::string& addresses = "ann@example.com") {
    return {{"emailEnableState", enabled}, {"notifyMe", mode}, {"emailIDs", addresses}};
  }
  // Every mail since the test began, oldest first. The list is never reset, so tests compare it
  // with a running count.
  std::vector<std::map<std::string, std::string>> mails() const {
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& request : service_.server().requests())
      if (request.path == kMailPath) out.push_back(mailFormFields(request.body));
    return out;
  }

  testsupport::HttpTestContext http_;
  // Mutable gives the const mails() the same access to the server as the tests have.
  mutable testsupport::AccountServiceStandIn service_;
};

// Rows cover the switch, the mode and the outcomes that count as a failure in mode 1: status 2,
// nothing counted, or an ejected disk. Status 1, a success with failures, does not count.
TEST_F(LegacyEmailReportTest, TheSettingsAndTheOutcomeDecideWhetherAReportIsPosted) {
  struct Case {
    const char* name;
    int enabled, mode, operationStatus;
    std::int64_t total;
    bool ejected;
    bool posted;
  };
  const Case cases[] = {
      {"every job, an ordinary completion", 1, 0, 0, 10, false, true},
      {"switched off", 0, 0, 2, 10, false, false},
      {"failures only, a success", 1, 1, 0, 10, false, false},
      {"failures only, a success with failures", 1, 1, 1, 10, false, false},
      {"failures only, a failure", 1, 1, 2, 10, false, true},
      {"failures only, nothing counted", 1, 1, 0, 0, false, true},
      {"failures only, the disk ejected", 1, 1, 0, 10, true, true},
  };
  // Grows by one for each row that posts, so a row that must stay silent is caught by an unchanged
  // count as well as by the empty result.
  std::size_t expected = 0;
  for (const Case& c : cases) {
    // Successes equal the total in every row, so only the status, the total and the ejected disk
    // tell the outcomes apart.
    MailJob j = job(c.total, c.total);
    j.operationStatus = c.operationStatus;
    j.facts.diskEjected = c.ejected;
    const auto sent = LegacyEmailReport::send(j, onlineSettings(c.enabled, c.mode));
    if (c.posted) ++expected;
    EXPECT_EQ(sent.has_value(), c.posted) << c.name;
    EXPECT_EQ(mails().size(), expected) << c.name;
  }
  // A restore reads its own keys: the online ones do not post it.
  MailJob restore = job();
  // The same job is sent twice as a restore, first with the online keys and then with the
  // restore's own, so the keys alone make the difference.
  restore.facts.restore = true;
  EXPECT_FALSE(LegacyEmailReport::send(restore, onlineSettings(1, 0)));
  EXPECT_TRUE(LegacyEmailReport::send(
      restore, PlistDict{{"emailEnableStateOfRestore", 1}, {"emailIDsOfRestore", "ann@example.com"}}));
  EXPECT_EQ(mails().back().at("SUBJECT"), "Restore Status Report [acct]");
}

TEST_F(LegacyEmailReportTest, ThePostedFormCarriesTheReportAndDecodesBackToItsTexts) {
  // The counts add up, 5 backed up, 4 in sync and 1 failed of 10, and each has a different value
  // so that swapped numbers would show in the text.
  MailJob j = job(10, 5);
  j.facts.inSync = 4;
  j.facts.failures = 1;
  j.userType = 0;
  j.operationStatus = 0;
  // The '=' and '&' are there on purpose: sent unencoded they would break the form apart.
  j.status = "Backup failed: a=b&c=d";
  j.ejectedVolumes = {"/media/disk"};
  std::vector<std::string> sessionLines;
  const auto sent = LegacyEmailReport::send(j, onlineSettings(1, 0, "ann@example.com; bob@example.com"),
                                            [&](const std::string& line) { sessionLines.push_back(line); });
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, "Email notification has been sent to: ann@example.com; bob@example.com\n");
  // The session callback gets the very line that send returns, once.
  EXPECT_EQ(sessionLines, std::vector<std::string>{*sent});

  const auto all = mails();
  ASSERT_EQ(all.size(), 1u);
  const auto& mail = all[0];
  // Exactly three fields: an unencoded "a=b&c=d" would add a fourth one named "c".
  ASSERT_EQ(mail.size(), 3u);
  // The "; " between the addresses arrives as ",,", while the returned note keeps the text as it
  // was set.
  EXPECT_EQ(mail.at("EMAIL"), "ann@example.com,,bob@example.com");
  EXPECT_EQ(mail.at("SUBJECT"),
            "Backup Status Report [acct] [Backed up file(s): 5 of 10] [Successful Backup]");
  const std::string& content = mail.at("CONTENT");
  // rfind from position 0 matches only at the start, so this checks that the content begins with
  // the greeting.
  EXPECT_EQ(content.rfind("        \nDear Velmor Backup User (acct),\n        \n", 0), 0u) << content;
  for (const char* part :
       {"Backup set : OnlineBackupSet\n", "\nBackup failed: a=b&c=d\n", "Files considered for backup: 10 \n",
        "Files already present* in your account: 4 \n",
        "Files backed up now: 5 Size: ", "Files failed to backup: 1 \n", "\n* If files are in Trash,",
        "\nNOTE:  Files / folders may not be considered", "Velmor Backup Support \n",
        "Release Date : 2026-01-01"})
    EXPECT_NE(content.find(part), std::string::npos) << part << "\n" << content;
  // Every value arrived percent-encoded: no "&" or "=" of the texts split the form.
  const std::string body = service_.server().requests().back().body;
  // Looks at the raw body, where the '=' must still be encoded; the decoded content above has
  // "a=b" again.
  EXPECT_EQ(body.find("a=b"), std::string::npos) << body;
}

// The same call gives nothing before the file exists and the settings after it is written, and
// those settings are good enough to post with. An account name with a path step in it gives none.
TEST_F(LegacyEmailReportTest, TheAccountsSettingsAreReadFromTheProfilesHome) {
  EXPECT_EQ(LegacyEmailReport::notificationDetailsForUser(profile_, "acct"), std::nullopt);
  writePlist(homeFile(".config/velmor/acct/NotificationDetails.plist"), onlineSettings(1, 0));
  const auto settings = LegacyEmailReport::notificationDetailsForUser(profile_, "acct");
  ASSERT_TRUE(settings);
  EXPECT_TRUE(LegacyEmailReport::send(job(), settings));
  EXPECT_EQ(LegacyEmailReport::notificationDetailsForUser(profile_, "../acct"), std::nullopt);
}

TEST_F(LegacyEmailReportTest, ABlockedANowhereOrARefusedReportIsNotNotedAsSent) {
  // The block lies in the account's state folder, not in the settings passed to send, and it
  // overrides them.
  writePlist(dir_.file("state/users/acct/NotificationDetails.plist"),
             PlistDict{{"adminNotificationEnableState", true}});
  EXPECT_FALSE(LegacyEmailReport::send(job(), onlineSettings(1, 0)));
  EXPECT_TRUE(mails().empty());
  // Without this the block would also stop the two sends below, and they would no longer test
  // their own causes.
  std::filesystem::remove(dir_.file("state/users/acct/NotificationDetails.plist"));

  service_.server().script(kMailPath, {testsupport::HttpsStandIn::Reply(500, "down")});
  std::vector<std::string> sessionLines;
  EXPECT_FALSE(LegacyEmailReport::send(job(), onlineSettings(1, 0),
                                       [&](const std::string& line) { sessionLines.push_back(line); }));
  // The refused report did reach the service, hence one mail, but send returns nothing and the
  // session gets no line.
  EXPECT_EQ(mails().size(), 1u);
  EXPECT_TRUE(sessionLines.empty());

  // Empty settings take the host away, so the count stays at the one mail of the refused attempt.
  writeSettings({});
  EXPECT_FALSE(LegacyEmailReport::send(job(), onlineSettings(1, 0)));
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(LegacyEmailReportTest, TheProductChoosesTheScriptAndItsHostAndTheReportTellsWhenTheItemWasDue) {
  const std::string host = "127.0.0.1:" + std::to_string(service_.server().port());
  // Collects the bodies for one script path, so the posts of the two products can be counted
  // apart.
  const auto posted = [&](const char* path) {
    std::vector<std::string> bodies;
    for (const auto& request : service_.server().requests())
      if (request.path == path) bodies.push_back(request.body);
    return bodies;
  };
  MailJob j = job();
  // A fixed moment, 11:00 UTC on 1 January 2026, which a report using the current time could not
  // show.
  j.scheduleTime = std::chrono::system_clock::from_time_t(1767265200);  // the item's time, not now
  // The expected text is made with the machine's own time zone, so the test does not depend on
  // where it runs.
  const std::string due = DKUtility::localTimeText(j.scheduleTime, "%m/%d/%Y %I:%M:%S %p");
  ASSERT_TRUE(LegacyEmailReport::send(j, onlineSettings(1, 0)));
  const auto service = posted(LegacyEmailReport::kServiceScript.path);
  ASSERT_EQ(service.size(), 1u);
  EXPECT_NE(mailFormFields(service[0])["CONTENT"].find("Backup scheduled at time : " + due), std::string::npos)
      << mailFormFields(service[0])["CONTENT"];

  // The older product's script is on its own host; without that host nothing goes out.
  j.velmorApplication = false;
  EXPECT_FALSE(LegacyEmailReport::send(j, onlineSettings(1, 0)));
  EXPECT_TRUE(posted(LegacyEmailReport::kOlderScript.path).empty());
  // These settings replace the earlier ones, so only the older host is now known; the post can
  // have found it under no other key.
  writeSettings({{"OlderAccountWebServiceHost", host}});
  EXPECT_TRUE(LegacyEmailReport::send(j, onlineSettings(1, 0)));
  EXPECT_EQ(posted(LegacyEmailReport::kOlderScript.path).size(), 1u);
  // Still the one post from the start: the older product's report did not go to the other script
  // as well.
  EXPECT_EQ(posted(LegacyEmailReport::kServiceScript.path).size(), 1u);
}

}  // namespace
}  // namespace velmor::daemon::legacytest
