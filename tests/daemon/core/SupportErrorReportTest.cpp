// The older error report to support: its text, the tails of the logs it carries, and the HTTPS post that
// the support address receives whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/foundation/Settings.h"
#include "daemon/core/SupportErrorReport.h"
#include "platform/PropertyList.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/FormFields.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;
using platform::PlistDict;
using testsupport::TempDir;

// Gives each test its own folder of logs, user details and settings, a resource whose paths point
// there, and a local HTTPS server as the support address. The report code takes no paths from the
// tests: it finds its input through the resource and the shared settings.
class SupportErrorReportTest : public ::testing::Test {
 protected:
  SupportErrorReportTest()
      : resource_(PlistDict{
            {"ApplicationFullName", "Velmor Backup"},
            {"CFBundleVersion", "4.2"},
            {"ReleaseDate", "05/06/2026"},
            {"VelmorSettingsFile", dir_.file("lib/settings.plist")},
            {"UserDetailsPath", dir_.file("lib/users/%@/UserDetails.plist")},
            {"DaemonTraceFilePath", dir_.file("log/DaemonTrace.log")},
            {"InteractiveTraceFilePath", dir_.file("log/InteractiveTrace.log")},
            {"OperationTraceFilePath", dir_.file("log/OperationTrace.log")},
            {"ScheduledBackupLog", dir_.file("log/DaemonSession.log")},
        }) {
    // The characters &, =, + and % have a meaning of their own in a form body, so this line comes
    // back unchanged only if the report is escaped before it is posted.
    dir_.write("log/DaemonTrace.log", "daemon line & a=b + 100%\n");
    dir_.write("log/InteractiveTrace.log", "interactive line\n");
    dir_.write("log/OperationTrace.log", "operation line\n");
    // The account's name fills the %@ of UserDetailsPath, which makes this the details file of
    // "acct". Its two numbers appear in the report as 2048 MB and 512 MB.
    dir_.write("lib/users/acct/UserDetails.plist",
               platform::PropertyList::toXml(
                   platform::PlistValue(PlistDict{{"TOTALQUOTASIZE", 2048.0}, {"USEDQUOTASIZE", 512.0}})));
    settings({{"SupportReportURL", server_.url("/cgi-bin/report")}});
  }
  // Replaces the whole settings file, so a key left out of the values is gone. The shared settings
  // outlive a single test, hence the reload after each write.
  void settings(const PlistDict& values) {
    ASSERT_TRUE(platform::PropertyList::writeFile(dir_.file("lib/settings.plist"),
                                                  platform::PlistValue(values), 0600));
    Settings::shared().reloadForTesting();
  }
  static SupportErrorReport::Form form() {
    return {"acct", "ann@example.com", "+1 555 0100", "T-77", "Backups stop & restart = bad"};
  }

  // Must stay declared before the resource, whose initializer already asks this folder for paths;
  // members are constructed in the order of their declaration.
  TempDir dir_;
  testsupport::TestResource resource_;
  testsupport::HttpTestContext http_;
  testsupport::HttpsStandIn server_;
};

TEST_F(SupportErrorReportTest, TheSupportAddressGetsTheWholeReport) {
  ASSERT_TRUE(SupportErrorReport::sendErrorReport(form()));
  ASSERT_EQ(server_.requestCount("/cgi-bin/report"), 1);
  const auto request = server_.requests().front();
  EXPECT_EQ(request.method, "POST");
  auto fields = testsupport::decodeFormFields(request.body);
  EXPECT_EQ(fields["SUBJECT"], "Velmor Backup user feedback");
  EXPECT_EQ(fields["user_email"], "ann@example.com");
  // The text is built a second time from the same unchanged files, so it must equal what the
  // server decoded.
  EXPECT_EQ(fields["CONTENT"], SupportErrorReport::errorReportText(form()));

  const std::string& text = fields["CONTENT"];
  // Searching backwards from position 0 can match only at the very start, so this checks a prefix.
  EXPECT_EQ(text.rfind("<<< USER FEEDBACK FROM VELMOR BACKUP version 4.2 >>>\n", 0), 0u) << text;
  // Each piece is looked up by itself, so their order is not checked here. The backup log section
  // carries the operation trace, and the monitor section keeps its heading with an empty body, as
  // the fixture sets up no such log.
  for (const char* line :
       {"Velmor Backup Username: acct \n", "User's Quota: 2048 MB\n", "User's Used Space: 512 MB\n",
        "User's e-mail address: (ann@example.com) \n", "User's Contact Phone Number: (+1 555 0100) \n",
        "TroubleTicketNumber(if any) : (T-77) \n",
        "\nUser 's technical issues/comments/suggestions:\n\nBackups stop & restart = bad\n",
        "-------------- Daemon Trace Log ----------\n\ndaemon line & a=b + 100%\n\n\n",
        "-------------- Interactive Trace Log ----------\n\ninteractive line\n\n\n",
        "-------------- Backup Log ----------\n\noperation line\n\n\n",
        "-------------- Monitor Trace Log ----------\n\n\n\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  const std::string end = "\n\nRelease Date : 05/06/2026\n" + std::string(96, '*') + "\n";
  // Without this guard a text shorter than the ending would make the subtraction below wrap
  // around, and substr would throw.
  ASSERT_GT(text.size(), end.size());
  EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(SupportErrorReportTest, NothingIsSentWithoutAnHttpsAddressOrAValidForm) {
  struct Case {
    const char* what;
    std::string url;
    SupportErrorReport::Form form;
  };
  auto badEmail = form();
  badEmail.email = "not an address";
  auto badAccount = form();
  // An account name becomes part of a file path, and this one would lead out of its folder.
  badAccount.account = "../other";
  const Case cases[] = {
      {"no address", "", form()},
      {"plain http", "http://127.0.0.1:" + std::to_string(server_.port()) + "/cgi-bin/report", form()},
      {"blank inside", server_.url("/cgi-bin/report x"), form()},
      {"bad e-mail", server_.url("/cgi-bin/report"), badEmail},
      {"bad account", server_.url("/cgi-bin/report"), badAccount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty address in the table means that the key is missing from the settings, not that it
    // holds an empty string.
    settings(c.url.empty() ? PlistDict{} : PlistDict{{"SupportReportURL", c.url}});
    EXPECT_FALSE(SupportErrorReport::sendErrorReport(c.form));
  }
  // Checked once after all the cases, since a single request from one of them is enough to fail
  // it.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SupportErrorReportTest, ALogGoesWithItsWholeLastCharacters) {
  // Three-byte characters, so the cut falls inside one unless it is moved to a boundary.
  std::string log;
  while (log.size() < SupportErrorReport::kLogTailBytes + 100) log += "\xE2\x82\xAC";
  log += "end";
  const std::string path = dir_.write("log/long.log", log);
  const std::string tail = SupportErrorReport::logTail(path);
  EXPECT_LE(tail.size(), SupportErrorReport::kLogTailBytes);
  // Moving the cut forward to the next character drops at most two bytes: a tail that would start
  // at 0x82 loses two, one that would start at 0xAC loses one. The lead byte 0xE2 must then come
  // first.
  EXPECT_GE(tail.size(), SupportErrorReport::kLogTailBytes - 2);
  EXPECT_EQ(static_cast<unsigned char>(tail.front()), 0xE2);
  EXPECT_EQ(tail.substr(tail.size() - 3), "end");
  EXPECT_EQ(SupportErrorReport::logTail(dir_.write("log/short.log", "short\n")), "short\n");

  // The link points to the long log that was just read with success, so the empty result comes
  // from the link itself. A missing file and a folder give an empty tail as well, not an error.
  fs::create_symlink(path, dir_.file("log/link.log"));
  EXPECT_EQ(SupportErrorReport::logTail(dir_.file("log/link.log")), "");
  EXPECT_EQ(SupportErrorReport::logTail(dir_.file("log/missing.log")), "");
  EXPECT_EQ(SupportErrorReport::logTail(dir_.file("log")), "");
}

}  // namespace
}  // namespace velmor::daemon
