/*
 * Tests the error report from the text it builds to the HTTPS post and the message shown
 * afterwards. The fixture gives ErrorReport a recording form, property lists and logs in a
 * temporary folder, and a local HTTPS service that keeps the requests it gets. Text tests call
 * postBody or reportText and decode the result; sending tests fill the form, start the send and
 * turn the event loop until an alert appears. Flags such as dedup, zts and gate are read through
 * callbacks at the time of use, so a test can change them after the options are built.
 */
#include "monitor/report/ErrorReport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <filesystem>
#include <map>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/TempDir.h"

namespace {

using testsupport::HttpsStandIn;
using velmor::monitor::ErrorReport;
using namespace std::chrono_literals;

// The replies are handled on the event loop, so it has to keep turning during the wait. The
// condition is evaluated once more at the end, which lets a result from the last round count after
// the twenty seconds are over.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(20000);
  while (!condition() && !deadline.hasExpired()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

// Undoes one level of percent encoding and leaves "+" as it is, so a space sent as "+" would show
// up as a wrong text. "%41" becomes "A"; a "%" with fewer than two characters after it is copied.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      // stoi throws if the two characters don't start a hex number, so a badly encoded body ends
      // the test instead of passing unnoticed.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The body's fields in order, each value decoded.
std::vector<std::pair<std::string, std::string>> fieldsOf(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  // The <= makes an empty last field count: "a=1&" gives two fields, and an empty body gives one
  // with an empty name.
  while (start <= body.size()) {
    // Without a further "&" find returns npos, and min turns that into the end of the body; start
    // then moves past the size and the loop ends.
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string field = body.substr(start, end - start);
    const std::size_t equals = field.find('=');
    // The body is split before anything is decoded, so an encoded "&" or "=" inside a value can't
    // be taken for a separator. The cut is at the first "=", and a field without one gets an empty
    // value.
    fields.emplace_back(field.substr(0, equals), equals == std::string::npos ? "" : percentDecoded(field.substr(equals + 1)));
    start = end + 1;
  }
  return fields;
}

// Keeps what the report shows in plain members and returns the texts a test has put in. present
// doesn't touch those texts, so they survive when the form is opened again.
struct RecordingForm : velmor::monitor::ErrorReportView {
  bool visible = false, spinning = false;
  int closes = 0;
  std::string user, label, subject, emailText, phoneText, ticketText, messageText;
  bool isVisible() const override { return visible; }
  void present(const std::string& u, const std::string& l, const std::string& s) override {
    visible = true;
    user = u;
    label = l;
    subject = s;
  }
  std::string userName() const override { return user; }
  std::string email() const override { return emailText; }
  std::string phone() const override { return phoneText; }
  std::string ticket() const override { return ticketText; }
  std::string message() const override { return messageText; }
  void setSpinning(bool on) override { spinning = on; }
  void close() override {
    visible = false;
    // Counted, so a test can tell one close from several.
    ++closes;
  }
};

class ErrorReportTest : public ::testing::Test {
 protected:
  ErrorReportTest() {
    // The service runs on the local host with a certificate from its own test authority, so both
    // the host and that root have to be pinned before a request can succeed.
    context.pinnedHosts = {"127.0.0.1"};
    context.pinnedRootCertificate = HttpsStandIn::certificates().caCertificateDerBase64;
    context.defaultTimeout = 10s;
    context.proxySettingsPath = dir.file("proxy.plist");
    // The context is set for the whole process, not for this fixture alone; the destructor puts a
    // default one back so that later tests don't inherit the pins.
    velmor::HttpContext::setCurrent(context);
    velmor::DomainResponseHandler::resetForTesting();
    // Writes the login file through a helper, since the fatal ASSERT macros need a function
    // returning void and can't be used in a constructor.
    writeLogin({});
    // The default answer to the address lookup. A test that wants the lookup to fail scripts this
    // path again.
    service.script("/ridodura/jsp/getRemoteIP.jsp", {HttpsStandIn::Reply(200, R"({"remoteIp":"203.0.113.7"})")});
  }
  ~ErrorReportTest() override { velmor::HttpContext::setCurrent(velmor::HttpContext{}); }

  // Rewrites the whole file: entries given in extra replace the defaults or are added to them, and
  // those of an earlier call are gone.
  void writeLogin(const platform::PlistDict& extra) {
    platform::PlistDict details{{"DunmeerUserName", "ann@example.com"}, {"VelmorUsername", "ann@example.com"}};
    for (const auto& [k, v] : extra) details[k] = v;
    ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("login.plist"), platform::PlistValue(details)));
  }
  // The figures are megabytes as text and are stored encrypted. Being texts, they can also hold
  // values such as "-5".
  void writeQuota(const std::string& account, const std::string& totalMb, const std::string& usedMb) {
    std::filesystem::create_directories(dir.file("users/" + account));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir.file("users/" + account + "/UserDetails.plist"),
        platform::PlistValue(platform::PlistDict{{"TOTALQUOTASIZE", velmor::encryptedString(totalMb)},
                                                 {"USEDQUOTASIZE", velmor::encryptedString(usedMb)}})));
  }
  ErrorReport::Options options() {
    ErrorReport::Options o;
    o.loginDetailsPath = dir.file("login.plist");
    // The account name takes the place of %@, which leads to the path that writeQuota fills.
    o.userDetailsFormat = dir.file("users/%@/UserDetails.plist");
    o.proxySettingsPath = dir.file("proxy.plist");
    // The position in the array decides the file name, so logs/0.log is the first entry. The files
    // don't exist until a test writes them.
    for (std::size_t i = 0; i < o.logs.size(); ++i) o.logs[i] = dir.file("logs/" + std::to_string(i) + ".log");
    o.host = "127.0.0.1:" + std::to_string(service.port());
    o.supportAddress = "help@velmor.example";
    o.userAgent = "Velmor/1";
    o.facts = {"Velmor", "5.1.0", "2026-12-01", "Debian GNU/Linux", "12", "desk", "x86_64"};
    // This callback and the ones for zts and gate read the fixture's flags when called, not when
    // the options are made.
    o.isDedup = [this](const std::string&) { return dedup; };
    o.isZTS = [this](const std::string&) { return zts; };
    o.isSignedInAccount = [](const std::string& name) { return name == "ann@example.com"; };
    o.proxyGate = [this] { return gate; };
    // The texts that must be masked in a report, the same ones for any account name.
    o.secrets = [](const std::string&) { return std::vector<std::string>{"s3cret-pass", "PVTKEY-77"}; };
    o.alert = [this](const std::string& message) { alerts.push_back(message); };
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    // Copies the callback, so it must come after trace is set; both kinds of trace then end up in
    // one list.
    o.remoteTrace = o.trace;
    return o;
  }
  ErrorReport::Request request(std::string message = "it stopped") const {
    return {"ann@example.com", "ann@example.com", "555-1234", "", std::move(message)};
  }
  void fillForm(const std::string& email, const std::string& message) {
    form.emailText = email;
    form.messageText = message;
  }
  int posts() const { return service.requestCount("/cgi-bin/Notify_unicode"); }
  // Gives the decoded third field, CONTENT, of the first posted report, and an empty text if none
  // was posted. With several posts in one test the later ones aren't looked at.
  std::string postedContent() const {
    for (const auto& r : service.requests())
      if (r.path == "/cgi-bin/Notify_unicode") return fieldsOf(r.body).at(2).second;
    return {};
  }
  // Looks for a part of a line, so a check doesn't depend on what surrounds the wording.
  bool traced(const std::string& part) const {
    return std::any_of(traces.begin(), traces.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
  }

  velmor::HttpContext context;
  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  // Declared after the binding and the folder, so the service is destroyed before them.
  HttpsStandIn service;
  RecordingForm form;
  bool dedup = false, zts = true, gate = true;
  std::vector<std::string> alerts, traces;
};

TEST_F(ErrorReportTest, TheBodyHasItsFourFieldsInOrderWithEveryValueEncoded) {
  ErrorReport report(options(), form);
  auto r = request("a=b & c + 5% done");
  // Unencoded, this address would split the body into five fields and add a second SUBJECT. The
  // message does the same job for "=", "&", "+" and "%".
  r.email = "a@b.c&SUBJECT=x";
  const auto fields = fieldsOf(report.postBody(r, ErrorReport::Source::kForm, ""));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], std::make_pair(std::string("EMAIL"), std::string("help@velmor.example")));
  EXPECT_EQ(fields[1], std::make_pair(std::string("SUBJECT"), std::string("Velmor Linux error report")));
  EXPECT_EQ(fields[2].first, "CONTENT");
  EXPECT_NE(fields[2].second.find("\n\na=b & c + 5% done\n"), std::string::npos);
  EXPECT_EQ(fields[3], std::make_pair(std::string("user_email"), std::string("a@b.c&SUBJECT=x")));
}

// An account with dedup gets [D] from both sources, while one with neither dedup nor zts gets [L]
// from the form and no mark from the console. The ticket shows up in the subject alone. The "@" in
// the user line is still %40 after the body has been decoded once, so the name is encoded in the
// text itself and again with the field.
TEST_F(ErrorReportTest, TheSubjectAndTheUserNameLineFollowTicketAccountKindAndSource) {
  const struct {
    std::string ticket;
    bool dedup, zts;
    ErrorReport::Source source;
    std::string subject, userLine;
  } cases[] = {
      {"", false, true, ErrorReport::Source::kForm, "Velmor Linux error report", "Velmor Username: ann%40example.com \n"},
      {"T-9", false, true, ErrorReport::Source::kConsole, "Velmor Linux error report [#T-9]", "Velmor Username: ann%40example.com \n"},
      {"", true, false, ErrorReport::Source::kForm, "Velmor Linux error report", "Velmor Username: ann%40example.com[D] \n"},
      {"", true, false, ErrorReport::Source::kConsole, "Velmor Linux error report", "Velmor Username: ann%40example.com[D] \n"},
      {"", false, false, ErrorReport::Source::kForm, "Velmor Linux error report", "Velmor Username: ann%40example.com[L] \n"},
      {"", false, false, ErrorReport::Source::kConsole, "Velmor Linux error report", "Velmor Username: ann%40example.com \n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject + " " + c.userLine);
    dedup = c.dedup;
    zts = c.zts;
    ErrorReport report(options(), form);
    auto r = request();
    r.ticket = c.ticket;
    const auto fields = fieldsOf(report.postBody(r, c.source, "203.0.113.7"));
    EXPECT_EQ(fields.at(1).second, c.subject);
    const std::string& text = fields.at(2).second;
    EXPECT_NE(text.find(c.userLine), std::string::npos) << text.substr(0, 600);
    // rfind with position 0 can match just at the start, so this checks that the text begins with
    // these lines in this order.
    EXPECT_EQ(text.rfind("<<< USER FEEDBACK FROM VELMOR version 5.1.0 >>>\nUser's Operating System: Debian GNU/Linux \n"
                         "OS Version: 12\nComputer Name: desk\nSystem Architecture: x86_64\nGateway IP: 203.0.113.7\n"
                         "Does the user connect through a proxy server? Direct (No Proxy Server)\n",
                         0),
              0u)
        << text.substr(0, 600);
  }
}

TEST_F(ErrorReportTest, QuotaLinesInBytesFromTheFormInMegabytesFromTheConsoleAndUnlimited) {
  // The negative used space is there on purpose: it has to appear as 0 in both forms of the line.
  writeQuota("ann@example.com", "2048", "-5");
  ErrorReport report(options(), form);
  const std::string fromForm = report.reportText(request(), ErrorReport::Source::kForm, "");
  // The form's figures go through the byte formatter, so 2048 MB is expected as 2048 * 1048576 =
  // 2147483648 bytes. The ull suffix is needed because that product is one more than a 32-bit int
  // can hold.
  EXPECT_NE(fromForm.find("User's Quota: " + velmor::DKUtility::quotaUsedFormatedSizeAsString(2048ull * 1048576) +
                          "\nUser's Used Space: " + velmor::DKUtility::quotaUsedFormatedSizeAsString(0) + "\n"),
            std::string::npos);
  EXPECT_NE(report.reportText(request(), ErrorReport::Source::kConsole, "")
                .find("User's Quota: 2048 MB\nUser's Used Space: 0 MB\nUser's e-mail address: (ann@example.com) \n"),
            std::string::npos);
  // The report was built before this change, so the login file has to be read again for each text.
  // Unlimited replaces the total; the used space stays.
  writeLogin({{"AccountPlanType", "Unlimited"}});
  EXPECT_NE(report.reportText(request(), ErrorReport::Source::kConsole, "")
                .find("Total Quota: Unlimited\nUser's Used Space: 0 MB\n"),
            std::string::npos);
  // No details file, or a name that would leave the users' folder: no quota lines.
  auto other = request();
  other.userName = "bob@example.com";
  EXPECT_EQ(report.reportText(other, ErrorReport::Source::kConsole, "").find("Quota"), std::string::npos);
  // This file makes the next check meaningful: users/../users/x leads to an existing file, so the
  // missing quota lines come from the name being refused and not from a file that isn't there.
  writeQuota("x", "1", "1");
  other.userName = "../users/x";
  EXPECT_EQ(report.reportText(other, ErrorReport::Source::kConsole, "").find("Quota"), std::string::npos);
}

TEST_F(ErrorReportTest, EachLogGivesItsWholeLastCharactersAndTheConsoleSwapsTheFirstTwo) {
  std::filesystem::create_directories(dir.file("logs"));
  dir.write("logs/0.log", "session-log-text");
  dir.write("logs/1.log", "enumeration-log-text");
  // 20,000 characters, the last 13,312 with a two-byte letter first: the tail starts at a whole character.
  dir.write("logs/2.log", std::string(6688, 'a') + "\xC3\xA9" + std::string(13311, 'b'));
  dir.write("logs/3.log", "bad \xFF byte");
  // The link points to a log with text, so an empty tail shows that links aren't followed.
  std::filesystem::create_symlink(dir.file("logs/0.log"), dir.file("logs/4.log"));
  ErrorReport report(options(), form);
  const std::string tail = ErrorReport::logTail(dir.file("logs/2.log"));
  // The limit counts characters, not bytes: one two-byte letter and 13,311 times "b" are 13,312
  // characters in 13,313 bytes. A cut at 13,312 bytes would start in the middle of the letter.
  EXPECT_EQ(tail, "\xC3\xA9" + std::string(13311, 'b'));
  // 0xFF can't occur in UTF-8; it is replaced by U+FFFD, the three bytes EF BF BD, and the text
  // around it stays.
  EXPECT_EQ(ErrorReport::logTail(dir.file("logs/3.log")), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(ErrorReport::logTail(dir.file("logs/4.log")), "");
  EXPECT_EQ(ErrorReport::logTail(dir.file("logs/missing.log")), "");

  const std::string form1 = report.reportText(request(), ErrorReport::Source::kForm, "");
  const std::string console = report.reportText(request(), ErrorReport::Source::kConsole, "");
  EXPECT_NE(form1.find("-------------- Daemon Session Log ----------\n\nsession-log-text\n\n"
                       "-------------- Enumeration Trace Log ----------\n\nenumeration-log-text\n\n"),
            std::string::npos);
  // The third heading is part of the expected text, so the swap is shown to end after the first
  // two logs.
  EXPECT_NE(console.find("-------------- Enumeration Trace Log ----------\n\nenumeration-log-text\n\n"
                         "-------------- Daemon Session Log ----------\n\nsession-log-text\n\n"
                         "-------------- Interactive Trace Log ----------\n"),
            std::string::npos);
  // A log without text keeps its heading, followed by empty lines.
  EXPECT_NE(form1.find("-------------- AppInterface Trace Log ----------\n\n\n\n"), std::string::npos);
  // 98 characters are a line end, 96 asterisks and another line end, so nothing may follow the
  // closing line.
  EXPECT_EQ(form1.substr(form1.size() - 98), "\n" + std::string(96, '*') + "\n");
  EXPECT_NE(form1.find("Release Date : 2026-12-01\n"), std::string::npos);
}

// Secrets reach the text by several ways: two come from the secrets callback, one from the proxy
// settings, and one is the token in a logged URL. They are planted in a log and in the user's own
// message.
TEST_F(ErrorReportTest, NoPlantedSecretReachesTheText) {
  std::filesystem::create_directories(dir.file("logs"));
  dir.write("logs/5.log", "login with s3cret-pass ok\nkey PVTKEY-77\nGET https://h.example/a?token=abc123 done\n");
  // The proxy password is stored encrypted, so it has to be decrypted before its clear form can be
  // found and masked in the message.
  ASSERT_TRUE(platform::PropertyList::writeFile(
      dir.file("proxy.plist"), platform::PlistValue(platform::PlistDict{{"ProxyEnable", "1"}, {"ProxyAuthEnable", "1"},
                                                                        {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "3128"},
                                                                        {"ProxyUserName", "px"},
                                                                        {"ProxyPassword", velmor::encryptedString("pxpass-9")}})));
  ErrorReport report(options(), form);
  const std::string text = report.reportText(request("my password is s3cret-pass and pxpass-9"), ErrorReport::Source::kForm, "");
  for (const char* secret : {"s3cret-pass", "PVTKEY-77", "pxpass-9", "abc123"}) EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The mask has eight asterisks for a secret of eleven characters, so it doesn't give away the
  // length. The words around it must survive.
  EXPECT_NE(text.find("login with ******** ok"), std::string::npos);
  EXPECT_NE(text.find("Connected via Proxy server"), std::string::npos);
}

TEST_F(ErrorReportTest, TheFormOpensOnlyForASignedInAccountAndRefusesABadAddressOrAnEmptyMessage) {
  // Without the login file nobody is signed in. The same report object is used again after the
  // file is back, so the state has to be read at each opening.
  std::filesystem::remove(dir.file("login.plist"));
  ErrorReport report(options(), form);
  report.showErrorReport();
  EXPECT_FALSE(form.visible);
  EXPECT_EQ(alerts, std::vector<std::string>{"Please login to Velmor to send the error report"});
  writeLogin({});
  report.showErrorReport();
  EXPECT_TRUE(form.visible);
  EXPECT_EQ(form.user, "ann@example.com");
  EXPECT_EQ(form.label, "Velmor username");
  EXPECT_EQ(form.subject, "Velmor user feedback");

  // An empty address and a malformed one have different messages; "ann@example" fails for want of
  // a dot in the domain. A message made of blanks, line ends and tabs counts as empty. The alerts
  // are compared exactly, including the space at the end of the first.
  const struct {
    std::string email, message, alert;
  } cases[] = {{"", "help", "Enter an email address "},
               {"ann@example", "help", "Provide a valid email address"},
               {"ann@example.com", " \n\t ", "Enter your feedback/query."}};
  for (const auto& c : cases) {
    alerts.clear();
    fillForm(c.email, c.message);
    report.sendErrorReport();
    EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
    EXPECT_FALSE(form.spinning);
  }
  // Counts requests to every path, so a refused form mustn't even start the address lookup.
  EXPECT_EQ(service.requests().size(), 0u);
}

TEST_F(ErrorReportTest, AFormReportIsPostedWithTheLookedUpAddressAndItsResultShown) {
  ErrorReport report(options(), form);
  report.showErrorReport();
  fillForm("ann@example.com", "backups stopped");
  report.sendErrorReport();
  // The send returns before there is a reply, so the spinner has to be on already; it goes off
  // with the result.
  EXPECT_TRUE(form.spinning);
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, std::vector<std::string>{"Report sent successfully"});
  EXPECT_FALSE(form.spinning);
  EXPECT_EQ(form.closes, 1);
  EXPECT_EQ(posts(), 1);
  // The address in the text is the one scripted in the fixture, so the lookup has to finish before
  // the report is put together.
  EXPECT_NE(postedContent().find("Gateway IP: 203.0.113.7\n"), std::string::npos);
  for (const auto& r : service.requests()) {
    // The report itself goes out as POST, and any other request, here the lookup, as GET.
    EXPECT_EQ(r.path == "/cgi-bin/Notify_unicode" ? "POST" : "GET", r.method);
    EXPECT_TRUE(r.hasHeader("User-Agent"));
  }
}

TEST_F(ErrorReportTest, AFailedPostARefusingGateAndAFailedLookup) {
  // A status 500 is no success; a failed lookup leaves the address empty.
  service.script("/ridodura/jsp/getRemoteIP.jsp", {HttpsStandIn::Reply(404, "")});
  // Three failing replies are scripted, so as many as three posts to this path would be answered
  // with 500.
  service.script("/cgi-bin/Notify_unicode", {HttpsStandIn::Reply(500, "oops"), HttpsStandIn::Reply(500, "oops"),
                                             HttpsStandIn::Reply(500, "oops")});
  {
    ErrorReport report(options(), form);
    report.showErrorReport();
    fillForm("ann@example.com", "backups stopped");
    report.sendErrorReport();
    ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts, std::vector<std::string>{"Report couldn't be sent successfully.Try again"});
    EXPECT_FALSE(form.spinning);
    // The heading stays with nothing after it, and the report is posted all the same: a failed
    // lookup doesn't hold it back.
    EXPECT_NE(postedContent().find("Gateway IP: \n"), std::string::npos);
    EXPECT_TRUE(traced("Error in gettting pulic IP"));
  }
  // The gate refuses: nothing is posted, on either path, and the failure is shown.
  alerts.clear();
  gate = false;
  // The first half has already posted, so the later check compares with this count instead of
  // zero.
  const int before = posts();
  ErrorReport report(options(), form);
  report.showErrorReport();
  // The form still holds the address and the message from the first half, so this send gets past
  // the input checks and reaches the gate.
  report.sendErrorReport();
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
  EXPECT_EQ(alerts, std::vector<std::string>{"Report couldn't be sent successfully.Try again"});
  EXPECT_FALSE(form.spinning);
  EXPECT_TRUE(traced("Proxy failure:Send error report failed in schedular controller"));
  alerts.clear();
  // The console's path has its own trace wording, "to server failed", which tells it apart from
  // the form's refusal above.
  report.sendErrorReportServer({{"userName", "ann@example.com"}, {"email", "ann@example.com"}, {"cno", ""}, {"tno", ""}, {"msg", "x"}});
  ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); }));
  EXPECT_TRUE(traced("Proxy failure:Send error report to server failed in schedular controller"));
  EXPECT_EQ(posts(), before);
}

TEST_F(ErrorReportTest, TheConsolesRequestIsCheckedAndLeavesTheFormsResultShown) {
  ErrorReport report(options(), form);
  // A request that passes the checks; each refused one is a copy with a single entry changed.
  const nlohmann::json good{{"userName", "ann@example.com"}, {"email", "ann@example.com"}, {"cno", "1"}, {"tno", "T-1"}, {"msg", "hi"}};
  // Refused: not an address, another account, not texts, not an object.
  auto badAddress = good;
  badAddress["email"] = "ann@example";
  auto otherAccount = good;
  otherAccount["userName"] = "bob@example.com";
  auto notText = good;
  notText["msg"] = 5;
  // None of these four may be posted. The two posts awaited below are those of the form and of the
  // good request.
  for (const auto& r : {badAddress, otherAccount, notText, nlohmann::json::array({1})}) report.sendErrorReportServer(r);
  EXPECT_TRUE(traced("not the signed-in account"));
  EXPECT_TRUE(traced("not a dictionary of texts"));

  // A form report whose reply is slow, and a console request meanwhile, answered first: the form's result
  // is shown, the console's is not; the main queue keeps running while the form's reply is delayed.
  service.handle("/cgi-bin/Notify_unicode", [](const HttpsStandIn::Recorded& r) {
    // The space in the message is encoded in the body, so the search works on the decoded text.
    // The form's reply is held for two seconds and the console's goes out at once, which makes the
    // console's answer the first to arrive.
    const bool fromForm = percentDecoded(r.body).find("form report") != std::string::npos;
    return HttpsStandIn::Reply(200, "ok", {}, fromForm ? 2000ms : 0ms);
  });
  report.showErrorReport();
  fillForm("ann@example.com", "form report");
  report.sendErrorReport();
  report.sendErrorReportServer(good);
  int probes = 0;
  QTimer probe;
  QObject::connect(&probe, &QTimer::timeout, [&] { ++probes; });
  // Fires every 50 ms, but just while the event loop is turning, so its count shows whether a send
  // blocks the main thread.
  probe.start(50);
  // -1 means that no alert has been seen yet. The condition below stores the count once, at the
  // first alert, so ticks after the result don't add to it.
  int probesBeforeResult = -1;
  ASSERT_TRUE(spinUntil([&] {
    if (!alerts.empty() && probesBeforeResult < 0) probesBeforeResult = probes;
    // Waits for both posts as well as the alert, since the requests are examined afterwards.
    return posts() == 2 && !alerts.empty();
  }));
  // One alert for two finished posts: it belongs to the form, and the console's success stays
  // silent.
  EXPECT_EQ(alerts, std::vector<std::string>{"Report sent successfully"});
  EXPECT_GT(probesBeforeResult, 0);
  bool consoleSeen = false;
  // The order in which the two posts arrive isn't fixed, so the console's report is found by the
  // ticket in its subject.
  for (const auto& r : service.requests()) {
    if (r.path != "/cgi-bin/Notify_unicode") continue;
    const auto fields = fieldsOf(r.body);
    if (fields.at(1).second == "Velmor Linux error report [#T-1]") consoleSeen = true;
  }
  EXPECT_TRUE(consoleSeen);
}

}  // namespace
