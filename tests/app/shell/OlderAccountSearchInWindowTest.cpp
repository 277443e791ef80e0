// The search field of the signed-in window of an older account: the search view lists the account's
// matching files from the rsync daemon's stand-in, reached through the application's own TLS tunnel (the
// real tunnel program) and the stand-in's TLS end, and the tunnel is gone once the search has ended; a
// tunnel that cannot start, a refused login and a reply that is no rsync greeting each end the search with
// the view's failure text. Needs rsync and stunnel4, and root (the rsync daemon's stand-in chroots).
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>

#include "app/restore/SearchViewWidget.h"
#include "common/apphelpers/DKUtilityProcesses.h"
#include "tests/app/shell/VDMainControllerFixture.h"
#include "tests/support/RsyncServerStandIn.h"

namespace {

using namespace vdmain_test;
using testsupport::RsyncServerStandIn;
using velmor::app::SearchViewWidget;

constexpr const char* kSecret = "older pw &=1";

class OlderAccountSearchInWindow : public VDMainControllerTest {
 protected:
  void SetUp() override {
    VDMainControllerTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "the rsync daemon's stand-in runs as root";
    if (!RsyncServerStandIn::available()) GTEST_SKIP() << "scripts/setup installs rsync and stunnel4";
    std::string error;
    ASSERT_TRUE(rsync.start(error)) << error;
    for (const char* file : {"report.pdf", "notes.txt", "reports/q1.txt", "reports/sub-report/x.txt",
                             "Docs/old-report.txt"})
      write(rsync.moduleFolder() + "/" + file);
  }
  void TearDown() override {
    velmor::app::DKUtility::stopStunnel();
    VDMainControllerTest::TearDown();
  }
  static void write(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "stored text";
  }
  // The window of the older account "old", signed in with the password, its tunnel reaching the port
  // (the stand-in's TLS end unless given) through the program.
  std::unique_ptr<VDMainController> signedIn(const std::string& password, std::uint16_t serverPort = 0,
                                             const std::string& tunnelProgram = "/usr/bin/stunnel4") {
    // The one before gives its place back first.
    resource.reset();
    resource = std::make_unique<testsupport::TestResource>(
        PlistDict{{"ExecuterPath", RsyncServerStandIn::sideProgram()},
                  {"ExecuterPathZTS", testsupport::StandInUtility::program()},
                  {"STunnelPath", tunnelProgram},
                  {"STunnelConfName", dir.file("tunnel/Velmor.conf")},
                  {"STunnelPIDName", dir.file("tunnel/Velmor.pid")},
                  {"SearchRefFilePath", dir.file("spool")},
                  {"UserFolder", dir.file("users/%@")},
                  {"DefaultRestoreLocation", dir.file("home/Velmor Restore")},
                  {"VelmorSettingsFile", dir.file("settings.plist")}});
    EXPECT_TRUE(platform::PropertyList::writeFile(
        dir.file("settings.plist"),
        PlistValue(PlistDict{{"ApplicationSTunnelAcceptPort", std::to_string(acceptPort)},
                             {"STunnelServerPort", std::to_string(serverPort ? serverPort : rsync.tlsPort())},
                             {"STunnelCAFile", testsupport::HttpsStandIn::certificates().caCertificatePath}})));
    velmor::Settings::shared().reloadForTesting();
    auto controller = makeController(false, true);
    controller->awakeFromNib();
    controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"},
                                            {"VelmorUsername", "old"},
                                            {"Username", "old"},
                                            {"Password", password},
                                            {"serverName", "localhost"}},
                                           {{"IsZTS", false}});
    // The search comes at once: the sign-in's making the tunnel ready, off the main thread, never stops the
    // search's tunnel.
    return controller;
  }
  // Types the text into the tab list's search field and presses Return; the search view once it is idle
  // again (null when it is not the page shown, or does not come to rest).
  static SearchViewWidget* searchFor(VDMainController& controller, const QString& text) {
    QLineEdit* field = controller.mainWindow()->mTabViewController()->mSearchField();
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
    auto* view = dynamic_cast<SearchViewWidget*>(controller.searchController());
    if (!view || controller.mainWindow()->mTabViewController()->mTabView()->currentWidget() != view) return nullptr;
    QDeadlineTimer deadline(60000);
    while ((view->isBusy() || !view->outputText().size()) && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return view->isBusy() ? nullptr : view;
  }
  bool tunnelGone() const {
    return spinUntil([&] {
      return !velmor::app::DKUtility::runningStunnelPort() && !RsyncServerStandIn::answers(acceptPort);
    });
  }

  RsyncServerStandIn rsync{"old", kSecret};
  std::uint16_t acceptPort = RsyncServerStandIn::freePort();
  std::unique_ptr<testsupport::TestResource> resource;
};

TEST_F(OlderAccountSearchInWindow, TheSearchFieldListsTheMatchingFilesThroughTheTunnelAndTheTunnelGoesAfter) {
  auto controller = signedIn(kSecret);
  SearchViewWidget* view = searchFor(*controller, "report");
  ASSERT_NE(view, nullptr) << testing::PrintToString(traces) << rsync.log();
  std::vector<std::string> names;
  for (const auto& row : view->rows()) names.push_back(row.fullPath);
  std::sort(names.begin(), names.end());
  // Files only, at any depth, named from the folder searched; a folder whose name matches is no row.
  EXPECT_EQ(names, (std::vector<std::string>{"/Docs/old-report.txt", "/report.pdf", "/reports/q1.txt",
                                             "/reports/sub-report/x.txt"}))
      << view->outputText().toStdString() << "\n" << rsync.log();
  EXPECT_EQ(view->outputText().toStdString(), "4 items found");
  EXPECT_EQ(view->table()->rowCount(), 4);
  // One listing, no pages, no versions, no online location.
  EXPECT_FALSE(view->previousButton()->isVisibleTo(view));
  EXPECT_FALSE(view->nextButton()->isVisibleTo(view));
  EXPECT_TRUE(view->table()->isColumnHidden(2));
  EXPECT_TRUE(view->locationText().isEmpty());
  EXPECT_GE(rsync.connections(), 1);
  EXPECT_TRUE(tunnelGone());

  // A second search reuses the view's way and lists only its own matches.
  view = searchFor(*controller, "q1");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->rows().size(), 1u) << view->outputText().toStdString() << "\n" << rsync.log();
  EXPECT_EQ(view->rows()[0].fullPath, "/reports/q1.txt");
  EXPECT_EQ(view->outputText().toStdString(), "1 item found");
  EXPECT_TRUE(tunnelGone());

  // A text no file holds finds nothing, which is no failure.
  view = searchFor(*controller, "no-such-name");
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->rows().empty());
  EXPECT_EQ(view->outputText().toStdString(), "Items not found");
  EXPECT_TRUE(tunnelGone());
}

TEST_F(OlderAccountSearchInWindow, ATunnelThatCannotStartARefusedLoginAndABrokenReplyEndTheSearchAsFailed) {
  testsupport::HttpsStandIn notRsync;
  const struct {
    const char* what;
    std::string password;
    std::uint16_t serverPort;
    std::string tunnelProgram;
    std::string reason;  // in the failure text
  } cases[] = {
      {"no tunnel program", kSecret, 0, dir.file("no-such-tunnel"), "secure tunnel"},
      {"a refused login", "wrong password", 0, "/usr/bin/stunnel4", "auth failed"},
      {"a web server's reply", kSecret, static_cast<std::uint16_t>(notRsync.port()), "/usr/bin/stunnel4", "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto controller = signedIn(c.password, c.serverPort, c.tunnelProgram);
    SearchViewWidget* view = searchFor(*controller, "report");
    ASSERT_NE(view, nullptr) << "the view is left waiting";
    const std::string text = view->outputText().toStdString();
    EXPECT_EQ(text.rfind("Search failed: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    EXPECT_TRUE(view->rows().empty());
    EXPECT_TRUE(tunnelGone());
    EXPECT_EQ(text.find(kSecret), std::string::npos);
  }
}

}  // namespace
