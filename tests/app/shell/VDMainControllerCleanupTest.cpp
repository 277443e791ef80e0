// The main controller's archive cleanup: after the sign-in the Backup tab's Cleanup Now opens the cleanup
// window over the main window, and the window's Cleanup Now asks the daemon to start listing the account's
// deleted files, whose lists show in the delete-list window when the daemon has them; an empty online set
// opens nothing.
#include "app/backup/ArchiveCleanup.h"
#include "app/backup/ArchiveCleanupWindows.h"
#include "app/remote/VelmorDBManager.h"
#include "app/shell/ArchiveCleanupShellHost.h"
#include "app/shell/RestoreTabScreen.h"
#include "common/db/Database.h"
#include "common/db/ListingDetails.h"
#include "common/db/VDDatabaseWrapper.h"
#include "common/foundation/StringExtensions.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "tests/app/shell/VDMainControllerFixture.h"
#include "tests/support/HttpsStandIn.h"

namespace {

using namespace vdmain_test;
namespace fs = std::filesystem;
using Window = velmor::app::ArchiveCleanupHost::Window;

std::vector<json> cleanupRequests(const testsupport::ClientLinkStandIn& standIn) {
  std::vector<json> requests;
  for (const json& message : standIn.received())
    if (message.value("type", "") == "ArchiveCleanup") requests.push_back(message);
  return requests;
}

// The lists lie in the account's folder of this user's real home, as the daemon writes them: a test takes
// away what it and the run left there, and the folder when it is left empty.
struct ListsLeftBehind {
  velmor::app::ArchiveCleanupShellHost& host;
  ~ListsLeftBehind() {
    std::error_code ignored;
    for (const char* key : {"ArchiveCleanupFileList", "ArchiveCleanupNewDBDeletedFileList",
                            "ArchiveCleanupNewDbThumbnailList", "ArchiveCleanupTotalFilesList",
                            "ArchiveCleanupTotalThumbnailList", "ArchiveCleanupOldDBTotalFileList",
                            "ArchiveCleanupOldDBDeletedFileList", "ArchiveCleanupOldDbThumbnailList",
                            velmor::app::ArchiveCleanup::kDeleteListKey})
      std::filesystem::remove(host.listFilePath(key), ignored);
    // The lists a delete handed to the daemon, which the daemon's stand-in never takes.
    for (int n = 1; n <= 3; ++n)
      std::filesystem::remove(
          host.listFilePath(std::string(velmor::app::ArchiveCleanup::kDeletedReportKey) + "-" + std::to_string(n)),
          ignored);
    std::filesystem::remove(host.listFolder(), ignored);  // only when empty
  }
};

// The daemon's lists of a run: 100 files considered, 3 of them deleted.
void writeDaemonLists(const velmor::app::ArchiveCleanupShellHost& host) {
  const auto writeList = [&](const char* key, const std::string& text) {
    const std::string path = host.listFilePath(key);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  };
  std::string considered;
  for (int i = 0; i < 100; ++i) considered += "/home/ann/file" + std::to_string(i) + "\n";
  writeList("ArchiveCleanupFileList", considered);
  writeList("ArchiveCleanupNewDBDeletedFileList", "/home/ann/file3\n/home/ann/file7\n/home/ann/file9\n");
  writeList("ArchiveCleanupNewDbThumbnailList", "");
}

// The delete script's stand-in: every path of a body is confirmed deleted below the account's folder.
testsupport::HttpsStandIn::Reply confirmEveryPath(const testsupport::HttpsStandIn::Recorded& request,
                                                  const std::string& account) {
  std::string reply;
  std::size_t start = 0;
  while (start < request.body.size()) {
    const std::size_t end = std::min(request.body.find('&', start), request.body.size());
    const std::string field = request.body.substr(start, end - start);
    start = end + 1;
    const std::size_t equals = field.find('=');
    if (field.rfind("path", 0) != 0 || equals == std::string::npos) continue;
    reply += "unlink /" + account +
             velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(field.substr(equals + 1)).value_or("") + "\n";
  }
  return testsupport::HttpsStandIn::Reply(200, reply);
}

// The rows of an account's change files, "OPERATION_TYPE FILEPATH" sorted.
std::vector<std::string> changeRows(const std::string& folder) {
  std::vector<std::string> rows;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) {
    if (entry.path().extension() != ".dkt") continue;
    velmor::Database db(entry.path().string());
    if (!db.openWithOutKey()) continue;
    auto rs = db.executeQuery("SELECT OPERATION_TYPE, FILEPATH FROM FILE_TABLE_TEMP");
    while (rs && rs->next()) rows.push_back(rs->stringForColumnIndex(0) + " " + rs->stringForColumnIndex(1));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

class VDMainControllerCleanupTest : public VDMainControllerTest {};

TEST_F(VDMainControllerCleanupTest, CleanupNowOpensTheCleanupWindowAndItsStartReachesTheDaemon) {
  auto controller = signedIn();
  velmor::app::BackupTabWidget& tab = *controller->backupPage()->tab();
  ASSERT_TRUE(tab.cleanupButton()->isVisibleTo(&tab));
  velmor::app::ArchiveCleanupWindows* windows = controller->archiveCleanupHost()->windows();
  ASSERT_NE(windows, nullptr);

  tab.cleanupButton()->click();
  QDialog* cleanup = windows->window(Window::cleanup);
  ASSERT_TRUE(spinUntil([&] { return cleanup->isVisible(); }));
  EXPECT_EQ(cleanup->parentWidget(), controller->mainWindow());
  EXPECT_FALSE(windows->window(Window::selective)->isVisible());
  EXPECT_TRUE(questions.empty());
  EXPECT_TRUE(cleanupRequests(standIn).empty());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*cleanup, "shell-archive-cleanup-window").empty());

  windows->cleanupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !cleanupRequests(standIn).empty(); }));
  EXPECT_EQ(cleanupRequests(standIn).front()["data"],
            (json{{"Profile", "ann"}, {"UserName", "ann@example.com"}, {"state", "start"}}));
  EXPECT_TRUE(controller->backupController()->isArchiveCleanupRunning());

  // A second press while the list is prepared starts nothing more.
  windows->cleanupNowButton()->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(cleanupRequests(standIn).size(), 1u);

  // The daemon's error ends the run and closes the window.
  ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "Error"}}}}));
  ASSERT_TRUE(spinUntil([&] { return !cleanup->isVisible(); }));
  EXPECT_FALSE(controller->backupController()->isArchiveCleanupRunning());
}

// The daemon's "FetchComplete": its lists, written where it writes them, are merged on the cleanup queue and
// the files it found deleted show in the delete-list window; once the run is over a late "FetchComplete"
// opens nothing.
TEST_F(VDMainControllerCleanupTest, TheDaemonsFetchCompleteShowsItsDeletedFilesInTheDeleteList) {
  auto controller = signedIn();
  velmor::app::ArchiveCleanupShellHost& host = *controller->archiveCleanupHost();
  velmor::app::ArchiveCleanupWindows* windows = host.windows();
  ASSERT_NE(windows, nullptr);
  controller->backupPage()->tab()->cleanupButton()->click();
  ASSERT_TRUE(spinUntil([&] { return windows->window(Window::cleanup)->isVisible(); }));
  windows->cleanupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !cleanupRequests(standIn).empty(); }));

  ListsLeftBehind leftBehind{host};
  writeDaemonLists(host);
  ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "FetchComplete"}}}}));
  QDialog* deleteList = windows->window(Window::deleteList);
  ASSERT_TRUE(spinUntil([&] { return deleteList->isVisible(); }));
  EXPECT_FALSE(windows->window(Window::cleanup)->isVisible());
  EXPECT_EQ(windows->deleteListText(), "/home/ann/file3\n/home/ann/file7\n/home/ann/file9\n");
  EXPECT_TRUE(alerts.empty() && questions.empty());
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*deleteList, "shell-archive-cleanup-delete-list").empty());
  deleteList->close();
  ASSERT_TRUE(spinUntil([&] { return !deleteList->isVisible(); }));

  // A new run ended by the daemon's error: its late "FetchComplete" shows nothing.
  controller->backupPage()->tab()->cleanupButton()->click();
  ASSERT_TRUE(spinUntil([&] { return windows->window(Window::cleanup)->isVisible(); }));
  windows->cleanupNowButton()->click();
  ASSERT_TRUE(spinUntil([&] { return cleanupRequests(standIn).size() == 2; }));
  ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "Error"}}}}));
  ASSERT_TRUE(spinUntil([&] { return !windows->window(Window::cleanup)->isVisible(); }));
  const auto count = [&](const std::string& part) {
    return std::count_if(traces.begin(), traces.end(),
                         [&](const std::string& line) { return line.find(part) != std::string::npos; });
  };
  ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "FetchComplete"}}}}));
  ASSERT_TRUE(spinUntil([&] { return count("FetchComplete") == 2; }));
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  EXPECT_EQ(count("Start Archive cleanup"), 1);
  EXPECT_FALSE(deleteList->isVisible());
  EXPECT_FALSE(controller->backupController()->isArchiveCleanupRunning());
}

TEST_F(VDMainControllerCleanupTest, AnEmptyOnlineSetOpensNoCleanupWindow) {
  auto controller = signedIn();
  ASSERT_TRUE(platform::PropertyList::writeFile(dir.file("BackupSet.plist"), PlistValue(platform::PlistArray{})));
  controller->backupPage()->tab()->cleanupButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !questions.empty(); }));
  EXPECT_EQ(questions.front(), "Unable to proceed as your backup set is empty");
  EXPECT_FALSE(controller->archiveCleanupHost()->windows()->window(Window::cleanup)->isVisible());
  EXPECT_TRUE(cleanupRequests(standIn).empty());
}

// The daemon writes its three lists where its resources say; the application must read them there.
TEST_F(VDMainControllerCleanupTest, TheDaemonsListsAreReadWhereTheDaemonWritesThem) {
  auto controller = signedIn();
  const auto resources = platform::PropertyList::readFile(std::string(std::getenv("VELMOR_TEST_SOURCE_DIR")) +
                                                          "/resources/daemon/Localizable.plist");
  ASSERT_TRUE(resources && resources->asDict());
  for (const char* key : {"ArchiveCleanupFileList", "ArchiveCleanupNewDBDeletedFileList",
                          "ArchiveCleanupNewDbThumbnailList"}) {
    SCOPED_TRACE(key);
    const PlistValue* form = resources->asDict()->count(key) ? &resources->asDict()->at(key) : nullptr;
    ASSERT_TRUE(form && form->isString());
    EXPECT_EQ(controller->archiveCleanupHost()->listFilePath(key),
              platform::format(*form->asString(), platform::Paths::homeDirectory(), "ann@example.com"));
  }
}

// Delete in the delete-list window, with the storage utility's stand-in as the account's server: the three
// listed files leave the computer's folder there (the fourth stays), the daemon hears "deleted" with the
// list that ran, and the run's session log names each file and ends with the success; the day's log index,
// which the log viewer lists, holds the run's record.
class CleanupDeleteInWindow : public RestoreTabInWindow {
 protected:
  // Signed in, the daemon's lists of four stored files (three deleted on the disk) shown in the delete list.
  void openDeleteList(VDMainController& controller) {
    velmor::app::ArchiveCleanupShellHost& host = *controller.archiveCleanupHost();
    velmor::app::ArchiveCleanupWindows* windows = host.windows();
    ASSERT_NE(windows, nullptr);
    const std::string computer = "/" + host.mpcName();
    storeFiles({computer + "/home/ann/file3", computer + "/home/ann/file4", computer + "/home/ann/file7",
                computer + "/home/ann/file9"});
    controller.backupPage()->tab()->cleanupButton()->click();
    ASSERT_TRUE(spinUntil([&] { return windows->window(Window::cleanup)->isVisible(); }));
    windows->cleanupNowButton()->click();
    ASSERT_TRUE(spinUntil([&] { return !cleanupRequests(standIn).empty(); }));
    writeDaemonLists(host);
    ASSERT_TRUE(standIn.send(json{{"type", "archiveCleanup"}, {"data", {{"state", "FetchComplete"}}}}));
    ASSERT_TRUE(spinUntil([&] { return windows->window(Window::deleteList)->isVisible(); }));
  }

  std::string traceTail() const {
    std::string tail;
    for (std::size_t i = traces.size() > 40 ? traces.size() - 40 : 0; i < traces.size(); ++i) tail += traces[i] + "\n";
    return tail;
  }

  // The records of the day's log index that name the run's session log.
  std::vector<std::string> indexRecordsFor(const std::string& sessionLog) const {
    std::vector<std::string> records;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(dir.file("logs/LOGXML"), ignored)) {
      const std::string text = testsupport::TempDir::read(entry.path().string());
      for (std::size_t at = text.find("<record>"); at != std::string::npos; at = text.find("<record>", at + 1)) {
        const std::string record = text.substr(at, text.find("</record>", at) - at);
        if (record.find("<logfile>" + sessionLog + "</logfile>") != std::string::npos) records.push_back(record);
      }
    }
    return records;
  }

  std::string sessionLogFile(const velmor::app::ArchiveCleanupShellHost& host) const {
    std::vector<std::filesystem::path> logs;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(host.sessionLogsFolder() + "/Archive Cleanup", ignored))
      logs.push_back(entry.path());
    return logs.size() == 1 ? logs.front().string() : std::string();
  }
};

TEST_F(CleanupDeleteInWindow, DeleteRemovesTheListedFilesFromTheServerAndTellsTheDaemon) {
  extraKeys = {{"SessionLogsFolderPath", dir.file("logs")},
               {"DeleteFolderRefFilePath", dir.file("delete-spool")},
               {"ApplicationName", "Velmor"},
               {"ApplicationFullName", "Velmor Online Backup"},
               {"CFBundleVersion", "9.8.7"}};
  auto controller = start();
  controller->authList(accountList());
  velmor::app::ArchiveCleanupShellHost& host = *controller->archiveCleanupHost();
  velmor::app::ArchiveCleanupWindows* windows = host.windows();
  ListsLeftBehind leftBehind{host};
  const std::string computer = "/" + host.mpcName();
  ASSERT_NO_FATAL_FAILURE(openDeleteList(*controller));
  QDialog* deleteList = windows->window(Window::deleteList);

  windows->deleteButton()->click();
  const auto deletedReport = [&]() -> std::optional<json> {
    for (const json& request : cleanupRequests(standIn))
      if (request["data"].value("state", "") == "deleted") return request["data"];
    return std::nullopt;
  };
  ASSERT_TRUE(spinUntil([&] { return deletedReport() && !host.isDeleting() && !deleteList->isVisible(); }))
      << traceTail();
  for (const char* gone : {"file3", "file7", "file9"}) {
    EXPECT_FALSE(std::filesystem::exists(utility.stored("ann@example.com", computer + "/home/ann/" + gone))) << gone;
    EXPECT_TRUE(std::filesystem::exists(utility.trashed("ann@example.com", computer + "/home/ann/" + gone))) << gone;
  }
  EXPECT_TRUE(std::filesystem::exists(utility.stored("ann@example.com", computer + "/home/ann/file4")));
  EXPECT_EQ(deletedReport()->value("Profile", ""), "ann");
  // The list that ran, handed over in the list folder, where the daemon takes its reports.
  const std::string report =
      host.listFilePath(std::string(velmor::app::ArchiveCleanup::kDeletedReportKey) + "-1");
  EXPECT_EQ(deletedReport()->value("filePath", ""), report);
  EXPECT_EQ(testsupport::TempDir::read(report), "/home/ann/file3\n/home/ann/file7\n/home/ann/file9");
  EXPECT_TRUE(alerts.empty()) << (alerts.empty() ? std::string() : alerts.front());

  const std::string logFile = sessionLogFile(host);
  ASSERT_FALSE(logFile.empty());
  const std::string log = testsupport::TempDir::read(logFile);
  // The head names the application's version.
  EXPECT_EQ(log.substr(0, log.find('\n')), "Velmor Version: 9.8.7");
  for (const char* gone : {"File: home/ann/file3", "File: home/ann/file7", "File: home/ann/file9"})
    EXPECT_NE(log.find(gone), std::string::npos) << log;
  EXPECT_EQ(log.find("file4"), std::string::npos) << log;
  const auto success = log.rfind("Deleted successfully");
  ASSERT_NE(success, std::string::npos) << log;
  EXPECT_EQ(log.find("Deleted [", success), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed", 0), std::string::npos) << log;

  const std::vector<std::string> records = indexRecordsFor(logFile);
  ASSERT_EQ(records.size(), 1u) << traceTail();
  for (const char* part : {"<status>Success</status>", "<files>3</files>", "<duration>",
                           "Files considered for Archive Cleanup: 3"})
    EXPECT_NE(records.front().find(part), std::string::npos) << part << "\n" << records.front();
}

// A delete the server refuses: as of a cancelled account or a computer the account no longer knows, the
// account is signed out and the run leaves no record; a failed key check is told; any other refusal ends the
// run's session log and its index record with the failure.
enum class AfterRefusal { signedOut, keyAlert, failureRecorded };
struct RefusedDelete {
  const char* error;
  AfterRefusal then;
};
void PrintTo(const RefusedDelete& c, std::ostream* out) { *out << '"' << c.error << '"'; }

class RefusedCleanupDelete : public CleanupDeleteInWindow, public testing::WithParamInterface<RefusedDelete> {};

TEST_P(RefusedCleanupDelete, SignsOutTellsOrRecordsTheFailure) {
  const RefusedDelete& c = GetParam();
  extraKeys = {{"SessionLogsFolderPath", dir.file("logs")}, {"DeleteFolderRefFilePath", dir.file("delete-spool")}};
  auto controller = start();
  controller->authList(accountList());
  velmor::app::ArchiveCleanupShellHost& host = *controller->archiveCleanupHost();
  ListsLeftBehind leftBehind{host};
  ASSERT_NO_FATAL_FAILURE(openDeleteList(*controller));
  alerts.clear();
  utility.setScript(std::string("error ") + c.error + "\n");
  host.windows()->deleteButton()->click();
  ASSERT_TRUE(spinUntil([&] { return !host.isDeleting() && !host.windows()->window(Window::deleteList)->isVisible(); }))
      << traceTail();
  const std::string logFile = sessionLogFile(host);
  const std::string log = testsupport::TempDir::read(logFile);
  switch (c.then) {
    case AfterRefusal::signedOut:
      EXPECT_TRUE(spinUntil([&] { return controller->loginController()->windows().isFloatingWindowVisible(); }))
          << traceTail();
      EXPECT_EQ(log.find("Delete operation failed"), std::string::npos) << log;
      EXPECT_TRUE(indexRecordsFor(logFile).empty());
      break;
    case AfterRefusal::keyAlert:
      EXPECT_TRUE(spinUntil([&] { return controller->state().isEncyptionVerificationFailed; })) << traceTail();
      break;
    case AfterRefusal::failureRecorded: {
      EXPECT_NE(log.find("Delete operation failed with error: "), std::string::npos) << log;
      const std::vector<std::string> records = indexRecordsFor(logFile);
      ASSERT_EQ(records.size(), 1u) << traceTail();
      EXPECT_NE(records.front().find("<status>Failure</status>"), std::string::npos) << records.front();
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedCleanupDelete,
                         testing::Values(RefusedDelete{"error: this account has been cancelled", AfterRefusal::signedOut},
                                         RefusedDelete{"error: Invalid device id", AfterRefusal::signedOut},
                                         RefusedDelete{"error: encryption verification failed", AfterRefusal::keyAlert},
                                         RefusedDelete{"error: the server is out of space",
                                                       AfterRefusal::failureRecorded}));

// An older account's delete goes to the service's delete script (a stand-in here), a body of the listed
// paths: what the script confirms is logged in the run's session log; a run the script confirms whole ends
// with the success, one with a path the script refused ends with the failure and logs none of it as deleted.
// The daemon hears no "deleted": its cleanup lists are the storage-service accounts'.
TEST_F(VDMainControllerCleanupTest, AnOlderAccountsDeleteGoesToTheDeleteScript) {
  testsupport::HttpsStandIn scripts;
  scripts.handle("/cgi-bin/delete_mac_1206.cgi", [](const testsupport::HttpsStandIn::Recorded& request) {
    std::string reply;
    std::size_t start = 0;
    while (start < request.body.size()) {
      const std::size_t end = std::min(request.body.find('&', start), request.body.size());
      const std::string field = request.body.substr(start, end - start);
      start = end + 1;
      const std::size_t equals = field.find('=');
      if (field.rfind("path", 0) != 0 || equals == std::string::npos) continue;
      const std::string path = velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(field.substr(equals + 1))
                                   .value_or("");
      if (path.find("refused") != std::string::npos) reply += "Invalid path.\n";
      else reply += "unlink /old" + path + "\n";
    }
    return testsupport::HttpsStandIn::Reply(200, reply);
  });
  const testsupport::TestResource resource(PlistDict{{"SessionLogsFolderPath", dir.file("logs")}});
  auto controller = makeController(false, true);
  controller->awakeFromNib();
  controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"}},
                                         {{"IsZTS", false}});
  ASSERT_NE(controller->archiveCleanupHost(), nullptr);
  velmor::app::ArchiveCleanupShellHost& host = *controller->archiveCleanupHost();
  ASSERT_FALSE(host.isStorageServiceAccount());
  velmor::User& user = velmor::User::sharedUser();
  user.setLoggedUserName("old");
  user.setLoggedPassword("pw-old");
  user.setWebServerIP("127.0.0.1:" + std::to_string(scripts.port()));
  const std::string logs = host.sessionLogsFolder() + "/Archive Cleanup";
  ASSERT_EQ(logs, dir.file("logs") + "/Archive Cleanup");
  velmor::app::ArchiveCleanupWindows* windows = host.windows();
  ASSERT_NE(windows, nullptr);

  const struct {
    const char* name;
    std::string list;
    std::vector<std::string> logged;
    std::string end;
  } cases[] = {
      {"all confirmed", "/Users/old/a.txt\n/Users/old/b c.txt\n",
       {"File: Users/old/a.txt", "File: Users/old/b c.txt"}, "Deleted successfully"},
      {"one refused", "/Users/old/d.txt\n/Users/old/refused.txt\n",
       {"File: Users/old/d.txt"}, "Delete operation failed with error: Unable to perform the delete operation."},
  };
  std::size_t bodies = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(logs);
    host.setDeleteListText(c.list, false, "");
    windows->deleteButton()->click();
    ASSERT_TRUE(spinUntil([&] { return scripts.requests().size() > bodies && !host.isDeleting(); }));
    ASSERT_TRUE(spinUntil([&] {
      std::error_code ignored;
      return std::filesystem::exists(logs, ignored) && !std::filesystem::is_empty(logs, ignored) &&
             testsupport::TempDir::read(std::filesystem::directory_iterator(logs)->path().string()).find(c.end) !=
                 std::string::npos;
    })) << [&] {
      std::string tail;
      for (std::size_t i = traces.size() > 30 ? traces.size() - 30 : 0; i < traces.size(); ++i) tail += traces[i] + "\n";
      std::error_code ignored;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path(), ignored))
        if (entry.path().string().find("Cleanup") != std::string::npos) tail += entry.path().string() + "\n";
      return tail;
    }();
    const auto requests = scripts.requests();
    ASSERT_EQ(requests.size(), bodies + 1);
    bodies = requests.size();
    EXPECT_NE(requests.back().body.find("user=old&"), std::string::npos) << requests.back().body;
    const std::string log = testsupport::TempDir::read(std::filesystem::directory_iterator(logs)->path().string());
    for (const std::string& line : c.logged) EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused.txt"), std::string::npos) << log;
    EXPECT_FALSE(host.isDeleting());
  }
  for (const json& request : cleanupRequests(standIn)) EXPECT_NE(request["data"].value("state", ""), "deleted");
}

// An older account's whole cleanup over its listing database: Cleanup Now lists the database's files of the
// set that are gone from this computer (not those still here, nor another computer's), Delete sends them to
// the long delete script of an account on the older web hosts, and the confirmed files leave the listing
// database through the manager's change file, in the database's own form.
TEST_F(VDMainControllerCleanupTest, AnOlderAccountsCleanupListsItsDatabasesMissingFilesAndTheDeleteForgetsThem) {
  testsupport::HttpsStandIn scripts;
  scripts.handle("/cgi-bin/delete_mac_long_1206.cgi",
                 [](const testsupport::HttpsStandIn::Recorded& request) { return confirmEveryPath(request, "old"); });
  const testsupport::TestResource resource(PlistDict{{"SessionLogsFolderPath", dir.file("logs")},
                                                     {"LDBFolder", dir.file("%@/LDB")},
                                                     {"LDBDetailsFilePath", dir.file("%@/LDBDetails.plist")},
                                                     {"LDBChangesFolder", dir.file("share/%@/LDBChanges")}});
  const std::string home = dir.file("home");
  std::vector<std::string> here;
  for (int i = 0; i < 8; ++i) here.push_back(dir.write("home/kept" + std::to_string(i) + ".txt", "x"));
  const std::vector<std::string> gone = {home + "/gone.txt", home + "/it's gone.txt"};

  auto controller = makeController(false, true);
  controller->awakeFromNib();
  controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"},
                                          {"VelmorUsername", "old"},
                                          {"Username", "old"},
                                          {"old", "www.old.example"}},
                                         {{"IsZTS", false}});
  ASSERT_TRUE(controller->isW2Account());
  velmor::app::VelmorDBManager* manager = controller->dbManager();
  ASSERT_NE(manager, nullptr);
  ASSERT_NE(controller->archiveCleanupHost(), nullptr);
  velmor::app::ArchiveCleanupShellHost& host = *controller->archiveCleanupHost();
  ListsLeftBehind leftBehind{host};
  const std::string mpc = host.mpcName();
  // The manager stores this computer's paths below the machine folder the cleanup lists by.
  ASSERT_EQ(manager->ldbWindowsPathWithString(std::nullopt, true),
            velmor::ListingDetails::ldbWindowsPathWithString(std::nullopt, true, mpc, false));
  velmor::User& user = velmor::User::sharedUser();
  user.setLoggedUserName("old");
  user.setLoggedPassword("pw-old");
  user.setWebServerIP("127.0.0.1:" + std::to_string(scripts.port()));

  // The listing database as the daemon keeps it: this computer's files, present and gone, and one of the
  // same path below another computer's folder.
  fs::create_directories(dir.file("old/LDB"));
  {
    velmor::Database db(dir.file("old/LDB/old.dk"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate(velmor::VDDatabaseWrapper::kCreateFileTable));
    std::vector<std::string> stored;
    for (const auto& paths : {here, gone})
      for (const std::string& path : paths) stored.push_back(manager->ldbWindowsPathWithString(path, true));
    stored.push_back(velmor::ListingDetails::ldbWindowsPathWithString(gone.front(), true, "/Other", false));
    for (const std::string& path : stored)
      ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, 'd', 1, 'NA', 'NA', 0, 'NA', 'NA')", {path}));
  }

  velmor::app::ArchiveCleanupWindows* windows = host.windows();
  ASSERT_NE(windows, nullptr);
  controller->backupPage()->tab()->cleanupButton()->click();
  ASSERT_TRUE(spinUntil([&] { return windows->window(Window::cleanup)->isVisible(); }));
  windows->cleanupNowButton()->click();
  QDialog* deleteList = windows->window(Window::deleteList);
  ASSERT_TRUE(spinUntil([&] { return deleteList->isVisible(); })) << (alerts.empty() ? "" : alerts.back());
  EXPECT_EQ(windows->deleteListText(), mpc + gone[0] + "\n" + mpc + gone[1]);
  EXPECT_TRUE(cleanupRequests(standIn).empty()) << "the daemon lists only storage-service accounts";
  EXPECT_FALSE(testsupport::saveWidgetScreenshot(*deleteList, "shell-archive-cleanup-older-account").empty());

  windows->deleteButton()->click();
  const std::string logs = dir.file("logs") + "/Archive Cleanup";
  ASSERT_TRUE(spinUntil([&] {
    std::error_code ignored;
    return !host.isDeleting() && fs::exists(logs, ignored) && !fs::is_empty(logs, ignored) &&
           testsupport::TempDir::read(fs::directory_iterator(logs)->path().string()).find("Deleted successfully") !=
               std::string::npos;
  }));
  ASSERT_EQ(scripts.requestCount("/cgi-bin/delete_mac_long_1206.cgi"), 1);
  EXPECT_EQ(scripts.requestCount("/cgi-bin/delete_mac_1206.cgi"), 0);

  // The next tick of the manager writes the confirmed deletions.
  clock->advance(velmor::app::VelmorDBManager::kTickInterval);
  manager->waitForTicks();
  EXPECT_EQ(changeRows(dir.file("share/old/LDBChanges")),
            (std::vector<std::string>{"DELETE " + manager->ldbWindowsPathWithString(gone[0], true),
                                      "DELETE " + manager->ldbWindowsPathWithString(gone[1], true)}));
  EXPECT_TRUE(alerts.empty()) << alerts.front();
}

// Which delete script an older account uses: the long one only for a "www." server named under the
// account's user name in its login details.
TEST_F(VDMainControllerCleanupTest, OnlyAnAccountOnTheOlderWebHostsTakesTheLongScripts) {
  auto controller = makeController(false);
  controller->awakeFromNib();
  EXPECT_FALSE(controller->isW2Account()) << "nobody signed in";
  const struct {
    const char* what;
    PlistDict details;
    bool expected;
  } cases[] = {
      {"www. server", {{"Username", "old"}, {"old", "www.example.net"}}, true},
      {"other server", {{"Username", "old"}, {"old", "web2.example.net"}}, false},
      {"capital letters", {{"Username", "old"}, {"old", "WWW.example.net"}}, false},
      {"no server entry", {{"Username", "old"}}, false},
      {"entry not text", {{"Username", "old"}, {"old", PlistValue(PlistDict{{"a", "www.x"}})}}, false},
      {"no user name", {{"old", "www.example.net"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PlistDict details = c.details;
    details["DunmeerUserName"] = PlistValue("old");
    details["VelmorUsername"] = PlistValue("old");
    controller->loginSuccessfulWithDetails(details, {{"IsZTS", false}});
    ASSERT_EQ(controller->account().UserName, "old");
    EXPECT_EQ(controller->isW2Account(), c.expected);
  }
}

// The Restore tab lists an older account's folders through the long script only when the account is on the
// older web hosts, as the main controller tells.
TEST_F(VDMainControllerCleanupTest, TheRestoreTabListsAnAccountOnTheOlderWebHostsThroughTheLongScript) {
  testsupport::HttpsStandIn scripts;
  const std::string listed = "x//a.txt|12|Mon Jan 01 10:00:00 2024|100644||";
  scripts.script("/cgi-bin/list_files_mac_new_long.cgi", {{200, listed}});
  scripts.script("/cgi-bin/list_files_mac_new.cgi", {{200, listed}});
  auto controller = makeController(false, true);
  controller->awakeFromNib();
  auto* screen = dynamic_cast<velmor::app::RestoreTabScreen*>(controller->restoreController());
  ASSERT_NE(screen, nullptr);
  velmor::User& user = velmor::User::sharedUser();
  const struct {
    const char* server;
    const char* script;
  } cases[] = {
      {"www.example.net", "/cgi-bin/list_files_mac_new_long.cgi"},
      {"web2.example.net", "/cgi-bin/list_files_mac_new.cgi"},
  };
  std::size_t asked = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    controller->loginSuccessfulWithDetails({{"DunmeerUserName", "old"}, {"VelmorUsername", "old"}, {"Username", "old"},
                                            {"old", c.server}},
                                           {{"IsZTS", false}});
    user.setLoggedUserName("old");
    user.setLoggedPassword("pw-old");
    user.setWebServerIP("127.0.0.1:" + std::to_string(scripts.port()));
    screen->olderListing().start("Docs");
    ASSERT_TRUE(spinUntil([&] { return screen->olderListing().listingsUnderWay() == 0; }));
    const auto requests = scripts.requests();
    ASSERT_EQ(requests.size(), ++asked);
    EXPECT_EQ(requests.back().target, c.script);
  }
  user.setWebServerIP("");
}

// The Cleanup Now button queues the account for the daemon's record database with the Backup tab's online
// set, which the daemon reads to know whether folders it keeps in step are in the set.
TEST_F(CleanupDeleteInWindow, CleanupNowQueuesTheAccountWithTheOnlineSetForTheDaemon) {
  const std::string requests = dir.file("RecordDatabaseRequests.plist");
  extraKeys = {{"BGFilePath", requests}};
  ASSERT_TRUE(platform::PropertyList::writeFile(requests, PlistValue(PlistDict{})));
  auto controller = start();
  controller->backupPage()->tab()->cleanupButton()->click();
  const auto queued = platform::PropertyList::readDictionary(requests);
  ASSERT_TRUE(queued);
  ASSERT_TRUE(queued->count("Users"));
  EXPECT_EQ(*queued->at("Users").asArray(), (platform::PlistArray{PlistValue("ann@example.com")}));
  ASSERT_TRUE(queued->count("ann@example.com"));
  const PlistDict& entry = *queued->at("ann@example.com").asDict();
  EXPECT_EQ(entry.at("OpCode").stringValue(), "bckp");
  EXPECT_EQ(*entry.at("backupset").asArray(), (platform::PlistArray{PlistValue(dir.file("home"))}));
}

}  // namespace
