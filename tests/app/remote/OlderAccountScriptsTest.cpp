// The older accounts' script requests against the HTTPS stand-in: the bodies byte for byte with form
// characters in every value, the delete batches and their end, the snapshot state, the folder size, the
// proxy gate, and traces free of the password.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/remote/RSyncDeleteController.h"
#include "app/remote/RSyncListingController.h"
#include "app/remote/RSyncSnapshotsController.h"
#include "app/remote/RsyncFolderSizeController.h"
#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityListings.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/User.h"
#include "tests/common/http/HttpTestContext.h"
#include "tests/support/HttpsStandIn.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/TestResource.h"

using namespace velmor::app;
using testsupport::HttpsStandIn;

namespace older_scripts_test {

// Both credentials contain characters that separate or replace things in a form body. Sent
// unencoded, "a&b=c+d" would break into a field "user" with the value "a" and another field "b".
// The encoded forms below are spelled out by hand, so that the tests do not depend on the encoder
// they check.
constexpr const char* kUser = "a&b=c+d";
constexpr const char* kPassword = "p&w=1+2";
constexpr const char* kUserInBody = "a%26b%3Dc%2Bd";
constexpr const char* kPasswordInBody = "p%26w%3D1%2B2";

// The shared logger looks its files up once per process: every test of this file traces to one folder,
// which the first trace of the process fixes before any other suite of the program writes one.
const testsupport::TempDir& traceDir() {
  // Built on first use and kept until the process ends, so the folder outlives every fixture that
  // points the logger at it.
  static const testsupport::TempDir dir;
  return dir;
}

class TraceFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The resource lives for this call alone, which is long enough for the first trace to fix the
    // file. The fixture names the same path again for its own tests.
    const testsupport::TestResource resource(
        platform::PlistDict{{"AppInterfaceTraceFilePath", traceDir().path() + "/app.log"}});
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace("The trace of the older accounts' scripts", true);
  }
};
// Registered while the program's static data is set up, so before any test starts. googletest
// takes ownership of the environment and deletes it.
[[maybe_unused]] const auto* const kTraceFolder = ::testing::AddGlobalTestEnvironment(new TraceFolderEnvironment);

// Writes the callbacks of four controllers into one list, each with a wording of its own, so that
// a test can follow a single controller by prefix. One recorder serves them all; the tests cast it
// to the interface that each controller expects.
class Recorder : public RSyncListingControllerDelegate,
                 public RSyncDeleteControllerDelegate,
                 public RSyncSnapshotsControllerDelegate,
                 public FolderSizeCalculationDelegate {
 public:
  void fileListingDidStart(RSyncListingController&) override { events.push_back("listing start"); }
  void fileListingDidFinishSuccessfully(RSyncListingController& c) override {
    events.push_back("listed " + std::to_string(c.fileList().size()));
  }
  void fileListingDidFailWithError(const std::string& e, RSyncListingController&) override {
    events.push_back("listing failure: " + e);
  }
  void deleteDidStart(RSyncDeleteController&) override { events.push_back("delete start"); }
  void deleteDidReceiveData(const std::vector<std::map<std::string, std::string>>& items) override {
    std::string text = "deleted";
    for (const auto& item : items) text += " " + item.at("FilePath") + ":" + item.at("FileType");
    events.push_back(text);
  }
  void deleteDidFinishSuccessfully(RSyncDeleteController&) override { events.push_back("delete success"); }
  void deleteDidFailWithError(const std::string& e, RSyncDeleteController&) override {
    events.push_back("delete failure: " + e);
  }
  void RSyncSnapShotsOperationDidStart(RSyncSnapshotsController&) override { events.push_back("snapshots start"); }
  void RSyncSnapshotsEnabledSuccessfully(RSyncSnapshotsController&) override { events.push_back("enabled"); }
  void RSyncSnapshotsDisabledSuccessfully(RSyncSnapshotsController&) override { events.push_back("disabled"); }
  void RSyncSnapShotsOperationDidFailWithError(const std::string& e, RSyncSnapshotsController&) override {
    events.push_back("snapshots failure: " + e);
  }
  void FolderSizeCalculationDidFinishSuccessfully(RsyncFolderSizeController&, const FolderSizeOutput& o) override {
    events.push_back("size " + o.at("fileSize"));
  }
  void FolderSizeCalculationDidFailWithError(const std::string& e, RsyncFolderSizeController&) override {
    events.push_back("size failure: " + e);
  }
  bool isW2Account() const override { return w2; }
  // Looks through all events and not just the last one. The prefix has to be chosen with care:
  // "delete" also fits "delete start" and "deleted ...", whereas "delete success" marks an end.
  bool ended(std::string_view prefix) const {
    for (const auto& e : events)
      if (e.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool w2 = false;
  std::vector<std::string> events;
};

class OlderAccountScriptsTest : public ::testing::Test {
 protected:
  // The account has two names: "acct" as the user name and the one with form characters as the
  // logged name. They differ so that a test can see which one goes into a request. The resource
  // reads dir, which is therefore declared before it.
  OlderAccountScriptsTest()
      : resource(platform::PlistDict{{"AppInterfaceTraceFilePath", traceDir().path() + "/app.log"},
                                     {"DaemonTraceFilePath", traceDir().path() + "/daemon.log"},
                                     {"snapShotStatusDetails", dir.file("SnapshotStatus.plist")},
                                     {"ScriptHostWebServer", "web.velmor.example"},
                                     {"ScriptHostScriptServer", "scripts.velmor.example"},
                                     {"SnapshotsSupportAddress", "help@velmor.example"}}) {
    velmor::User& user = velmor::User::sharedUser();
    user.setUserName("acct");
    user.setLoggedUserName(kUser);
    user.setLoggedPassword(kPassword);
    user.setPassword(kPassword);
    user.setWebServerIP("127.0.0.1:" + std::to_string(server.port()));
  }
  ~OlderAccountScriptsTest() override { velmor::User::sharedUser().setWebServerIP(""); }
  bool await(std::string_view prefix) { return pump.runUntil([&] { return recorder->ended(prefix); }); }
  // The logger is flushed before the file is read, since lines still held back would let a search
  // for the password pass without having seen them. A file that does not exist reads as empty.
  std::string traces() {
    DKBackupProgressLogger::progressLogger().flushAll();
    const std::string file = traceDir().path() + "/app.log";
    return std::filesystem::exists(file) ? testsupport::TempDir::read(file) : std::string();
  }
  // The decoded form fields of a recorded body.
  static std::map<std::string, std::string> fieldsOf(const std::string& body) {
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < body.size()) {
      // After the last field there is no further separator and find returns npos; the minimum
      // turns that into the end of the body, so the last field is read like the others and the
      // loop then stops.
      const std::size_t end = std::min(body.find('&', start), body.size());
      const std::string pair = body.substr(start, end - start);
      const std::size_t equals = pair.find('=');
      // A value that cannot be decoded becomes "?", so a badly encoded field fails the comparison
      // without ending the test. Of two fields with the same name the later one stays.
      fields[pair.substr(0, equals)] =
          velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(pair.substr(equals + 1)).value_or("?");
      start = end + 1;
    }
    return fields;
  }

  testsupport::TempDir dir;
  HttpsStandIn server;
  testsupport::HttpTestContext http;
  testsupport::TestResource resource;
  testsupport::MainQueuePump pump;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(OlderAccountScriptsTest, ListingAndFolderSizeBodiesEncodeEveryValue) {
  // Two records, each closed by a double bar, with name, size, time and mode between single bars.
  // The mode 40755 marks a folder in the usual octal notation, from which the second entry gets
  // its type "D".
  server.script("/cgi-bin/list_files_mac_new_long.cgi",
                {{200, "x//a.txt|12|Mon Jan 01 10:00:00 2024|100644||x//Sub|0|Mon Jan 01 10:00:00 2024|40755||"}});
  recorder->w2 = true;
  auto listing = RSyncListingController::create();
  listing->setDelegate(std::static_pointer_cast<RSyncListingControllerDelegate>(recorder));
  // The path takes two steps. It gets a leading slash and its special characters become words, so
  // "+" turns into "plus_encode_mac", "&" into "and_encode_mac" and "*" into "star_encode_mac".
  // After that the slashes are percent-encoded to %2F, which gives the path expected below.
  listing->setPathRoot("Docs/x+y&z*");
  listing->startListing();
  ASSERT_TRUE(await("listed"));
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"listing start", "listed 2"}));
  EXPECT_EQ(listing->fileList()[1].at("FileType"), "D");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/cgi-bin/list_files_mac_new_long.cgi");
  EXPECT_EQ(requests[0].body, std::string("user=") + kUserInBody + "&passwd=" + kPasswordInBody +
                                  "&path=%2FDocs%2Fxplus_encode_macyand_encode_maczstar_encode_mac");

  // The two replies are used in turn. The first has a second line that names the folder; the
  // second reply has the number alone and is therefore treated as an error, although the size
  // itself is there.
  server.script("/cgi-bin/compute_size_long.cgi", {{200, "4096\n /BackUp_nightly.1/acct"}, {200, "4096"}});
  RsyncFolderSizeController size;
  size.setDelegate(std::static_pointer_cast<FolderSizeCalculationDelegate>(recorder));
  // The logged name inside the path is exchanged for the user name before sending, so
  // "BackUp_nightly.a&b=c+d" arrives as "BackUp_nightly.acct". The plus sign further along is
  // turned into its word as in the listing.
  size.setFilePath(std::string("/BackUp_nightly.1/BackUp_nightly.") + kUser + "/x+y");
  // Both calls finish before they return: the events are compared right after them, with no
  // pumping of the main queue in between.
  size.startFolderSizeCalculation();
  size.startFolderSizeCalculation();
  EXPECT_EQ(std::vector<std::string>(recorder->events.end() - 2, recorder->events.end()),
            (std::vector<std::string>{"size 4096", "size failure: Error"}));
  requests = server.requests();
  EXPECT_EQ(fieldsOf(requests.back().body),
            (std::map<std::string, std::string>{{"user", kUser}, {"pass", kPassword},
                                                {"path", "/BackUp_nightly.1/BackUp_nightly.acct/xplus_encode_macy"}}));
  // The password is searched for in both forms, since a trace of the request body would hold the
  // encoded one and not the plain text.
  EXPECT_EQ(traces().find(kPassword), std::string::npos);
  EXPECT_EQ(traces().find(kPasswordInBody), std::string::npos);
}

TEST_F(OlderAccountScriptsTest, DeletesGoInBatchesAndEveryPathIsSentOnce) {
  // The script deletes what it is sent, "Invalid path." for a path beginning "/bad".
  server.handle("/cgi-bin/delete_mac_1206.cgi", [](const HttpsStandIn::Recorded& request) {
    std::string reply;
    // Echoes the paths it receives, so the recorder shows what was really sent. A path beginning
    // "/keep" gets no line, which stands for an item that the script did not remove. The account's
    // name is put in front of each removed path, and the controller has to strip it again.
    for (const auto& [name, value] : fieldsOf(request.body)) {
      if (name.rfind("path", 0) != 0) continue;
      if (value.rfind("/bad", 0) == 0) reply += "Invalid path.\n";
      else if (value.rfind("/keep", 0) != 0) reply += "unlink /" + std::string(kUser) + value + "\n";
    }
    return HttpsStandIn::Reply(200, reply);
  });
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i) paths.push_back("/f" + std::to_string(i));
  auto deletes = RSyncDeleteController::create();
  deletes->setDelegate(std::static_pointer_cast<RSyncDeleteControllerDelegate>(recorder));
  deletes->startDelete(paths);
  ASSERT_TRUE(await("delete success"));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Besides the two login fields a body carries up to 24 of these paths, so 30 paths split into 24
  // and 6. The numbering starts again in each body, and the sixth path of the second one is
  // therefore the last, /f29.
  EXPECT_EQ(fieldsOf(requests[0].body).size(), 2u + 24u);
  EXPECT_EQ(fieldsOf(requests[1].body).size(), 2u + 6u);
  EXPECT_EQ(fieldsOf(requests[0].body).at("user"), kUser);
  EXPECT_EQ(fieldsOf(requests[1].body).at("path6"), "/f29");
  EXPECT_EQ(recorder->events.size(), 5u);
  EXPECT_FALSE(deletes->DeleteSet());

  // Each case ends in the same general failure and differs in how far it gets. A refused path
  // fails the job even though the accepted one is still deleted. A reply that removes nothing ends
  // it after one request, so there is no endless repeating. Where no path can be sent, there is
  // neither a request nor a start event.
  const struct {
    const char* name;
    std::vector<std::string> paths;
    int requests;
    std::vector<std::string> events;
  } cases[] = {
      {"refused paths are never sent", {"/a;rm", "/a/../x", "/ok"}, 1,
       {"delete start", "deleted /ok:File", "delete failure: Unable to perform the delete operation."}},
      {"a reply that removes nothing ends the job", {"/keep1", "/keep2"}, 1,
       {"delete start", "deleted", "delete failure: Unable to perform the delete operation."}},
      {"the script's invalid path", {"/bad"}, 1,
       {"delete start", "deleted", "delete failure: Unable to perform the delete operation."}},
      {"nothing sendable", {"..", "/x\ny"}, 0, {"delete failure: Unable to perform the delete operation."}},
      {"a path too long for any body", {"/" + std::string(9000, 'z')}, 0,
       {"delete failure: Unable to perform the delete operation."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->events.clear();
    // The server keeps the requests of all cases, so each case is measured by the difference. The
    // controller is shared as well, which shows that it can start again after a failure.
    const int before = static_cast<int>(server.requests().size());
    deletes->startDelete(c.paths);
    ASSERT_TRUE(await("delete failure"));
    EXPECT_EQ(recorder->events, c.events);
    EXPECT_EQ(static_cast<int>(server.requests().size()) - before, c.requests);
    // Goes through every request received so far, decoded, so that a refused path cannot hide
    // behind its encoding.
    for (const auto& request : server.requests())
      for (const auto& [name, value] : fieldsOf(request.body))
        EXPECT_TRUE(value.find(';') == std::string::npos && value.find("..") == std::string::npos) << value;
  }
  // The script's own words go to the trace, while the delegate heard the general failure text.
  EXPECT_NE(traces().find("Delete operation failed with error: Invalid path."), std::string::npos);
}

// The script names a deleted item after the account's folder; a home named after the account puts the
// account's name in the path again, and the item is still the whole path.
TEST_F(OlderAccountScriptsTest, AConfirmedPathHoldingTheAccountsNameIsKeptWhole) {
  // The name must equal the one the handler puts in front. For "unlink /ann/home/ann/notes.txt"
  // just the first "/ann" belongs to the reply; cutting at the last one would leave "/notes.txt".
  velmor::User::sharedUser().setLoggedUserName("ann");
  server.handle("/cgi-bin/delete_mac_1206.cgi", [](const HttpsStandIn::Recorded& request) {
    std::string reply;
    for (const auto& [name, value] : fieldsOf(request.body))
      if (name.rfind("path", 0) == 0) reply += "unlink /ann" + value + "\n";
    return HttpsStandIn::Reply(200, reply);
  });
  auto deletes = RSyncDeleteController::create();
  deletes->setDelegate(std::static_pointer_cast<RSyncDeleteControllerDelegate>(recorder));
  deletes->startDelete({"/home/ann/notes.txt", "/home/ann/ann/deep.txt"});
  ASSERT_TRUE(await("delete"));
  // The wait above is already satisfied by "delete start", so this second one holds the test until
  // the job has really ended.
  ASSERT_TRUE(pump.runUntil([&] { return recorder->ended("delete success") || recorder->ended("delete failure"); }));
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"delete start", "deleted /home/ann/notes.txt:File /home/ann/ann/deep.txt:File",
                                      "delete success"}));
}

TEST_F(OlderAccountScriptsTest, SnapshotsSetTheAskedStateAndCarryTheLoginInTheBody) {
  // The cases build on each other, because the state is stored for the account and not in the
  // controller: the second starts with snapshots on, the fourth with them off. Different wordings
  // count as success, while the replies with a capital N fail, a short one with the support text
  // and a longer one with the general text.
  const struct {
    const char* name;
    bool enable;
    std::string reply;
    std::string event;
    bool stateAfter;
  } cases[] = {
      {"enabling", true, "Y", "enabled", true},
      {"enabling while on leaves them on", true, "success", "enabled", true},
      {"disabling", false, "ok", "disabled", false},
      {"a short reply with N", true, "N",
       "snapshots failure: Snapshots are not configured for this account. Please contact support at "
       "help@velmor.example.",
       false},
      {"a long reply with N", true, "FAILED: No", std::string("snapshots failure: ") + RSyncSnapshotsController::kFailed,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->events.clear();
    const std::string script = c.enable ? "/cgi-bin/enable_snapshots" : "/cgi-bin/disable_snapshots";
    server.script(script, {{200, c.reply}});
    auto snapshots = RSyncSnapshotsController::create();
    snapshots->setDelegate(std::static_pointer_cast<RSyncSnapshotsControllerDelegate>(recorder));
    c.enable ? snapshots->enableSnapshots() : snapshots->disableSnapshots();
    // Two events make a finished operation, the start and its outcome, which is why the outcome is
    // read at index 1.
    ASSERT_TRUE(pump.runUntil([&] { return recorder->events.size() == 2; }));
    EXPECT_EQ(recorder->events[1], c.event);
    EXPECT_EQ(snapshots->snapShotsStatus(), c.stateAfter);
    if (c.event == "enabled" || c.event == "disabled") {
      EXPECT_EQ(DKUtility::FetchSnapshotStatusForUser("acct"), c.stateAfter);
    }
    const auto request = server.requests().back();
    // The target must equal the bare script path. A login passed as a query string would lengthen
    // it and fail here.
    EXPECT_EQ(request.target, script);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.body, std::string("USER=") + kUserInBody + "&PASSWORD=" + kPasswordInBody);
  }
}

TEST_F(OlderAccountScriptsTest, ARefusedProxyGateSendsNothing) {
  http.writeProxySettings({{"ProxyEnable", 1}, {"ProxyAddress", "127.0.0.1"}, {"ProxyPort", "1"}});
  auto listing = RSyncListingController::create();
  listing->setDelegate(std::static_pointer_cast<RSyncListingControllerDelegate>(recorder));
  listing->startListing();
  ASSERT_TRUE(await("listing failure"));
  auto deletes = RSyncDeleteController::create();
  deletes->setDelegate(std::static_pointer_cast<RSyncDeleteControllerDelegate>(recorder));
  deletes->startDelete({"/a"});
  ASSERT_TRUE(await("delete failure"));
  // Two events in all: a refused gate reports its failure without a start before it, for the
  // listing and for the delete alike.
  EXPECT_EQ(recorder->events, (std::vector<std::string>{std::string("listing failure: ") + RSyncListingController::kProxyFailure,
                                                        std::string("delete failure: ") + RSyncDeleteController::kProxyFailure}));
  EXPECT_TRUE(server.requests().empty());
  const std::string text = traces();
  EXPECT_NE(text.find(RSyncListingController::kProxyFailure), std::string::npos);
  EXPECT_NE(text.find(RSyncDeleteController::kProxyFailure), std::string::npos);
}

}  // namespace older_scripts_test
