#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <filesystem>
#include <algorithm>
#include <atomic>
#include <thread>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/db/Database.h"
#include "common/db/VDDatabaseWrapper.h"
#include "daemon/console/RecordPathForms.h"
#include "daemon/console/ServerListing.h"
#include "daemon/console/ServerListingParser.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestResource.h"

namespace {

using platform::PlistDict;
using platform::PlistValue;
using velmor::HttpRequest;
using velmor::VDDatabaseWrapper;
using velmor::daemon::ListingTunnel;
using velmor::daemon::RecordPathForms;
using velmor::daemon::ServerListing;
using velmor::daemon::ServerListingParser;

std::string listingRoot() {
  static const testsupport::TempDir dir;
  return dir.path();
}

class FakeTunnel : public ListingTunnel {
 public:
  std::optional<std::uint16_t> open(const std::string& server, std::string& error) override {
    servers.push_back(server);
    if (!works) error = "refused";
    return works ? std::optional<std::uint16_t>(43720) : std::nullopt;
  }
  void close() override { ++closed; }
  bool works = true;
  std::vector<std::string> servers;
  int closed = 0;
};

std::string listingFile(const std::vector<std::string>& names) {
  std::string text = "/srv/vol/acct/dunmeer/Docs:\n";
  for (const auto& name : names) text += "-rw-r--r-- 1 o g 3 2024-03-05 21:04 12:34" + name + "\n";
  return text + "\n";
}

// An account of the older kind whose record database holds one file; the service's scripts answer as
// the test sets; rsync "downloads" the listing file the test gives.
class ServerListingTest : public ::testing::Test {
 public:  // the cases of a table arrange the fixture through a reference to it
  ServerListingTest() : resource_(PlistDict{{"LDBDetailsFilePath", PlistValue(listingRoot() + "/%@/LDBDetails.plist")}}) {}

  void SetUp() override {
    std::filesystem::create_directories(listingRoot() + "/acct");
    ASSERT_TRUE(platform::PropertyList::writeFile(listingRoot() + "/acct/LDBDetails.plist",
                                                  PlistValue(PlistDict{{"User Name", PlistValue("acct")}}), 0644));
    account_.name = "acct";
    account_.userName = "acct";
    account_.password = "p&w=1";
    account_.webServer = "web3.example";
    account_.rsyncServer = "rs3.example";
    account_.listingFolder = dir_.file("listing");
    account_.recordFolder = dir_.file("ldb");
    account_.downloadFolder = dir_.file("download");
    account_.fileList = dir_.file("ldb/LDBSource.txt");
    account_.errorFile = dir_.file("ldb/LDBError.txt");
    account_.cancelFile = dir_.file("cancel");
    account_.rsyncProgram = "/usr/bin/rsync-stand-in";
    VDDatabaseWrapper db;
    db.setPause([](auto) {});
    ASSERT_TRUE(db.initializeDatabaseAtPath(account_.recordFolder, "acct", true));
    db.closeDatabase();
    VDDatabaseWrapper rows;
    rows.openDatabaseAtPath(account_.recordFolder, std::string("acct.dk"));
    ASSERT_TRUE(rows.insertValues({RecordPathForms::recordForm("/Docs/old.txt", false), "o", 1, "NA", "NA", 0, "stamp",
                                   "2024-03-01 10:00:00 +0000"},
                                  "FILE_TABLE"));
  }

  ServerListing::Services services() {
    ServerListing::Services s;
    s.send = [this](const HttpRequest& request) -> std::optional<std::string> {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (request.url.find("localdb_list_files_server") != std::string::npos) return listingReply_;
      if (request.url.find("ldb_file_present") != std::string::npos) return readyReply_;
      return std::string();
    };
    s.wait = [this](std::chrono::milliseconds d, const std::atomic<bool>&) {
      std::unique_lock lock(mutex_);
      waits_.push_back(d);
      // A readiness wait lasts until the listing request has been answered, as minutes do in service.
      if (d == std::chrono::seconds(300)) answeredChanged_.wait(lock, [this] { return answered_; });
      return true;
    };
    s.trace = [this](const std::string& line) {
      if (line.rfind("Listing request answered", 0) != 0) return;
      std::lock_guard lock(mutex_);
      answered_ = true;
      answeredChanged_.notify_all();
    };
    s.tunnel = tunnel_;
    s.runRsync = [this](const ServerListing::Rsync& rsync) {
      rsyncRuns_.push_back(rsync);
      if (static_cast<int>(rsyncRuns_.size()) <= rsyncFailures_) return 5;
      dir_.write("download/filelist_final.ldb", listing_);
      return 0;
    };
    // The lines come in pieces of a few bytes, so a line is often cut in two.
    s.search = [this](const std::string& path, const ServerListing::Services::SearchPiece& take) {
      searched_.push_back(path);
      if (!searchLines_) return false;
      for (std::size_t at = 0; at < searchLines_->size(); at += 7) take(std::string_view(*searchLines_).substr(at, 7));
      return true;
    };
    return s;
  }

  ServerListing::Outcome run() { return run(services()); }
  ServerListing::Outcome run(ServerListing::Services s) {
    ServerListing::Hosts hosts;
    hosts.primaryWeb = {"web1.example", "web2.example"};
    hosts.webdav = "dav.example";
    hosts.script = "script.example";
    return ServerListing(std::move(s), hosts).run(account_);
  }

  std::vector<std::string> recorded() const {
    std::vector<std::string> out;
    velmor::Database db(account_.recordFolder + "/acct.dk");
    if (!db.openWithOutKey()) return out;
    auto rs = db.executeQuery("SELECT FILEPATH, SYNC_DATE FROM FILE_TABLE ORDER BY FILEPATH");
    while (rs && rs->next())
      out.push_back(RecordPathForms::serverForm(rs->stringForColumnIndex(0), false) + " " + rs->stringForColumnIndex(1));
    return out;
  }
  int waitsOf(std::chrono::seconds length) const {
    int n = 0;
    for (const auto& w : waits_) n += w == length ? 1 : 0;
    return n;
  }

  testsupport::TestResource resource_;
  testsupport::TempDir dir_;
  ServerListing::Account account_;
  std::shared_ptr<FakeTunnel> tunnel_ = std::make_shared<FakeTunnel>();
  std::mutex mutex_;
  std::condition_variable answeredChanged_;
  bool answered_ = false;
  std::vector<HttpRequest> requests_;
  std::vector<std::chrono::milliseconds> waits_;
  std::vector<ServerListing::Rsync> rsyncRuns_;
  std::vector<std::string> searched_;
  std::optional<std::string> listingReply_ = std::string("ok");
  std::optional<std::string> readyReply_ = std::string(" acct:yes:2\n");
  std::optional<std::string> searchLines_;
  std::string listing_ = listingFile({"old.txt", "new file.txt"});
  int rsyncFailures_ = 0;
  const std::vector<std::string> before_ = {"/Docs/old.txt 2024-03-01 10:00:00 +0000"};
};

TEST(ServerListingForms, HostsAndReadinessReplies) {
  ServerListing::Hosts hosts;
  hosts.primaryWeb = {"web1.example", "web2.example"};
  hosts.webdav = "dav.example";
  hosts.script = "script.example";
  struct HostCase {
    const char* web;
    const char* listing;
    const char* readiness;
  };
  for (const HostCase& c : std::vector<HostCase>{{"web1.example", "dav.example", "script.example"},
                                                 {"web7.webhost.example", "web7.webhost.example", "app7.apphost.example"},
                                                 {"www.old.example", "www.old.example", "www.old.example"}}) {
    SCOPED_TRACE(c.web);
    EXPECT_EQ(ServerListing::listingHost(c.web, hosts), c.listing);
    EXPECT_EQ(ServerListing::readinessHost(c.web, hosts), c.readiness);
  }
  struct ReadyCase {
    const char* reply;
    bool ready;
  };
  for (const ReadyCase& c : std::vector<ReadyCase>{{"  acct:yes:1\r\n", true},
                                                  {"acct:yes", true},
                                                  {"acct:Yes:1", false},
                                                  {"acct:no:1", false},
                                                  {"yes", false},
                                                  {"", false},
                                                  {":yes", true}}) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(ServerListing::isReady(c.reply), c.ready);
  }
}

TEST_F(ServerListingTest, ACompleteListingReplacesTheRecordsAfterRsyncSucceedsOnTheFourthRun) {
  rsyncFailures_ = 3;
  EXPECT_EQ(run(), ServerListing::Outcome::merged);
  EXPECT_EQ(rsyncRuns_.size(), 4u);
  EXPECT_EQ(waitsOf(std::chrono::seconds(180)), 3);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"/Docs/new file.txt NA", "/Docs/old.txt 2024-03-01 10:00:00 +0000"}));
  // Through the tunnel only, the password in the child's environment only.
  EXPECT_EQ(tunnel_->servers, std::vector<std::string>{"rs3.example"});
  for (const auto& rsync : rsyncRuns_) {
    EXPECT_EQ(rsync.password, "p&w=1");
    EXPECT_EQ(rsync.arguments.at(4), "--port=43720");
    EXPECT_EQ(rsync.arguments.at(10), "--");
    EXPECT_EQ(rsync.arguments.at(11), "acct@127.0.0.1::dunmeer");
    for (const auto& argument : rsync.arguments) EXPECT_EQ(argument.find("p&w"), std::string::npos);
  }
  // The listing request went to the web server with each value encoded on its own.
  bool listed = false;
  for (const auto& request : requests_)
    if (request.url == "https://web3.example/cgi-bin/localdb_list_files_server_long.cgi") {
      listed = true;
      EXPECT_EQ(request.body, "user=acct&passwd=p%26w%3D1");
    }
  EXPECT_TRUE(listed);
  EXPECT_FALSE(std::filesystem::exists(account_.listingFolder));
  EXPECT_FALSE(std::filesystem::exists(account_.downloadFolder + "/filelist_final.ldb"));
}

TEST_F(ServerListingTest, AnythingShortOfACompleteListingLeavesTheRecords) {
  struct Case {
    const char* what;
    std::function<void(ServerListingTest&)> arrange;
    ServerListing::Outcome outcome;
  };
  const std::vector<Case> cases = {
      {"rsync fails four times", [](ServerListingTest& t) { t.rsyncFailures_ = 4; },
       ServerListing::Outcome::downloadFailed},
      {"no tunnel can be opened", [](ServerListingTest& t) { t.tunnel_->works = false; },
       ServerListing::Outcome::downloadFailed},
      {"the file refuses the account midway",
       [](ServerListingTest& t) { t.listing_ = listingFile({"a"}) + std::string(20000, ' ') + "\nInvalid account.\n"; },
       ServerListing::Outcome::incomplete},
      {"the listing request refuses the account",
       [](ServerListingTest& t) {
         t.listingReply_ = "Invalid account.";
         t.readyReply_ = "acct:no";
       },
       ServerListing::Outcome::refused},
      {"the listing never gets ready", [](ServerListingTest& t) { t.readyReply_ = "acct:no"; },
       ServerListing::Outcome::notReady},
      {"the storage search fails",
       [](ServerListingTest& t) {
         t.account_.storageService = true;
         t.searchLines_.reset();
       },
       ServerListing::Outcome::searchFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerListingTest& t = *this;
    t.rsyncFailures_ = 0;
    t.tunnel_->works = true;
    t.listing_ = listingFile({"x"});
    t.listingReply_ = "ok";
    t.readyReply_ = "acct:yes";
    t.account_.storageService = false;
    t.searchLines_ = std::string();
    t.answered_ = false;
    c.arrange(t);
    const auto outcome = run();
    // A refusal read from the file itself counts as a refusal or an incomplete listing: either merges nothing.
    if (c.outcome == ServerListing::Outcome::incomplete)
      EXPECT_TRUE(outcome == ServerListing::Outcome::incomplete || outcome == ServerListing::Outcome::refused);
    else
      EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(recorded(), before_);
    EXPECT_FALSE(std::filesystem::exists(account_.listingFolder));
  }
}

// The service may hold the listing request for hours; a run that has ended stops it instead of waiting.
TEST_F(ServerListingTest, ARunThatEndsStopsTheListingRequest) {
  readyReply_ = "acct:no";
  auto s = services();
  std::atomic<bool> inFlight{false}, sawStop{false};
  // Bounds against a hang, not measures.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The readiness waits pass once the request is on its way; the request ends only when told to.
  s.wait = [&](std::chrono::milliseconds, const std::atomic<bool>& stop) {
    while (!inFlight && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    return !stop;
  };
  s.sendStoppable = [&](const HttpRequest&, const std::atomic<bool>& stop) -> std::optional<std::string> {
    inFlight = true;
    while (!stop && std::chrono::steady_clock::now() < bound) std::this_thread::yield();
    sawStop = stop.load();
    return std::nullopt;
  };
  EXPECT_EQ(run(std::move(s)), ServerListing::Outcome::notReady);
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(recorded(), before_);
}

TEST_F(ServerListingTest, AFailedDomainCheckSendsNoListingScript) {
  auto s = services();
  std::vector<std::string> traced;
  s.domainIsValid = [] { return false; };
  s.interfaceTrace = [&](const std::string& line) {
    std::lock_guard lock(mutex_);
    traced.push_back(line);
  };
  s.wait = [](std::chrono::milliseconds, const std::atomic<bool>& stop) { return !stop; };
  EXPECT_EQ(run(std::move(s)), ServerListing::Outcome::notReady);
  std::sort(traced.begin(), traced.end());
  EXPECT_EQ(traced, (std::vector<std::string>{"Proxy Failure: check for listing script failed.",
                                              "Proxy Failure: delete script failed.",
                                              "Proxy Failure: send list script failed."}));
  EXPECT_TRUE(requests_.empty());
  EXPECT_TRUE(rsyncRuns_.empty());
  EXPECT_EQ(recorded(), before_);
}

TEST_F(ServerListingTest, StorageServiceAccountsMergeTheSearchOfTheirFolder) {
  account_.storageService = true;
  account_.machineFolder = "MyMac";
  searchLines_ = "[2024-03-05 21:04:07][4][1][0][/Docs/old.txt]\n[2024-03-05 21:04:07][2][1][0][/Docs/b.txt]\n";
  EXPECT_EQ(run(), ServerListing::Outcome::merged);
  EXPECT_EQ(searched_, std::vector<std::string>{"/MyMac"});
  EXPECT_TRUE(rsyncRuns_.empty());
  EXPECT_EQ(recorded(), (std::vector<std::string>{"/Docs/b.txt NA", "/Docs/old.txt 2024-03-01 10:00:00 +0000"}));
}

// A whole account's search is read a piece at a time and written in batches: every file of a search longer
// than one write is recorded, the last line needs no line end, and a line far longer than any file's is
// skipped without being gathered.
TEST_F(ServerListingTest, ALongSearchIsMergedWholeAndAnOverlongLineIsSkipped) {
  account_.storageService = true;
  std::string lines;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < ServerListingParser::kLinesPerWrite * 2 + 5; ++i) {
    const std::string name = "/Docs/f" + std::to_string(i) + ".txt";
    lines += "[2024-03-05 21:04:07][1][1][0][" + name + "]\n";
    expected.push_back(name + " NA");
  }
  lines += "[2024-03-05 21:04:07][1][1][0][/Docs/" + std::string(ServerListing::kMaxSearchLineBytes, 'x') + "]\n";
  lines += "[2024-03-05 21:04:07][4][1][0][/Docs/old.txt]";
  expected.push_back("/Docs/old.txt 2024-03-01 10:00:00 +0000");
  searchLines_ = lines;
  EXPECT_EQ(run(), ServerListing::Outcome::merged);
  std::sort(expected.begin(), expected.end());
  auto merged = recorded();
  std::sort(merged.begin(), merged.end());
  EXPECT_EQ(merged, expected);
}

}  // namespace
