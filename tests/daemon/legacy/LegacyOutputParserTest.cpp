// The older job's engine output: which lines count, what a finished file adds, the job's share and
// estimate as the figures give them, the pace of the progress message, the rate samples and the bytes of
// an engine's earlier lists.
#include "daemon/legacy/LegacyOutputParser.h"

#include <gtest/gtest.h>

#include <map>

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;

// One element line of the utility, padded with blanks to at least `width` characters.
std::string line(const std::map<std::string, std::string>& fields, std::size_t width = 0) {
  std::string text = "<item";
  for (const auto& [key, value] : fields) text += " " + key + "=\"" + value + "\"";
  while (text.size() + 3 < width) text += ' ';
  return text + " />";
}

std::string fileLine(const std::string& name, std::uint64_t size, int percent, std::uint64_t transferred,
                     const std::string& type = "FULL", const std::string& rate = "1.00kB/s") {
  return line({{"offset", std::to_string(size)},
               {"size", std::to_string(size)},
               {"tottrf_sz", std::to_string(transferred)},
               {"cum_size", "0"},
               {"per", std::to_string(percent)},
               {"rate_trf", rate},
               {"trf_type", type},
               {"fname", name}},
              76);
}

class LegacyOutputParserTest : public ::testing::Test {
 protected:
  void start(LegacyOutputJob job = {}) {
    if (job.operation.empty()) job.operation = "SchOnlineBackup";
    if (job.account.empty()) job.account = "acct";
    parser_.start(job);
  }
  void parse(const std::string& text, int engine = 1, bool paused = false) {
    parser_.parse(text, engine, LegacyRetryFlags{flags_, inProgress_}, false, paused, 0, sink_);
  }

  std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
  LegacyOutputParser parser_{clock_};
  std::vector<std::string> lines_;
  std::vector<std::string> backedUp_;
  std::vector<Json> messages_;
  bool flags_[2] = {false, false};
  bool inProgress_[2] = {false, false};
  LegacyOutputParser::Sink sink_{[this](const std::string& l) { lines_.push_back(l); },
                                 [this](const std::string& p) { backedUp_.push_back(p); },
                                 [this](const Json& m, bool) { messages_.push_back(m); }, nullptr};
};

TEST_F(LegacyOutputParserTest, OnlyWholeFileLinesOfSeventySixCharactersOrMoreCount) {
  start({.totalSize = 100});
  const std::map<std::string, std::string> fields{{"size", "1"}, {"per", "100"}, {"trf_type", "FULL"}, {"fname", "x"}};
  const std::string short75 = line(fields, 75), long76 = line(fields, 76);
  ASSERT_EQ(short75.size(), 75u);
  ASSERT_EQ(long76.size(), 76u);
  parse(short75);
  EXPECT_EQ(parser_.successCount(), 0);
  parse(long76);
  EXPECT_EQ(parser_.successCount(), 1);
  // Lines without a name, with an empty one or "(null)", or that no reader takes are passed over.
  auto unnamed = fields;
  unnamed.erase("fname");
  auto empty = fields;
  empty["fname"] = "";
  auto null = fields;
  null["fname"] = "(null)";
  parse(line(unnamed, 80) + "\n" + line(empty, 80) + "\n" + line(null, 80) + "\n" + std::string(90, 'z'));
  EXPECT_EQ(parser_.successCount(), 1);
  EXPECT_EQ(backedUp_, std::vector<std::string>{"/x"});
  // A size no file could have (past 64 bits) counts as none.
  auto huge = fields;
  huge["fname"] = "y";
  huge["size"] = "1e30";
  parse(line(huge, 80));
  EXPECT_EQ(parser_.successCount(), 2);
  EXPECT_EQ(parser_.totalBackedUpSize(), 1u);
}

TEST_F(LegacyOutputParserTest, TransferKindsByJob) {
  struct Case {
    std::string type;
    bool restore;
    std::string kind;
  } cases[] = {
      {"FULL", false, "[Full Backup]"},         {"Full Backup", false, "[Full Backup]"},
      {"INCREMENTAL", false, "[Incremental Backup]"}, {"FULL", true, "[Full Restore]"},
      {"Incremental Restore", true, "[Incremental Restore]"}, {"Full Restore", false, ""},
      {"FILE IN SYNC", true, "[Sync File]"},     {"Sync File", false, "[Sync File]"},
      {"upload", false, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LegacyOutputParser::transferKind(c.type, c.restore), c.kind) << c.type;
}

TEST_F(LegacyOutputParserTest, AFinishedFileCountsOnceAndAFileInSyncCountsAsSynced) {
  start({.totalSize = 1000});
  parse(fileLine("home/u/a.txt", 100, 40, 40) + "\n" + fileLine("home/u/a.txt", 100, 100, 100));
  // The same file finished again (the engine's second report) adds nothing.
  parse(fileLine("home/u/a.txt", 100, 100, 100));
  parse(fileLine("home/u/b.txt", 300, 100, 0, "FILE IN SYNC"), 2);
  parse(fileLine("home/u/b.txt", 300, 100, 0, "FILE IN SYNC"), 2);
  EXPECT_EQ(parser_.successCount(), 1);
  EXPECT_EQ(parser_.totalBackedUpSize(), 100u);
  EXPECT_EQ(parser_.totalSyncSize(), 300u);
  EXPECT_EQ(parser_.syncedFiles(), 1);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("[Full Backup] [")) << lines_[0];
  EXPECT_TRUE(lines_[0].ends_with("] Backed up file: /home/u/a.txt File Size: 100 bytes")) << lines_[0];
  EXPECT_DOUBLE_EQ(parser_.transferredBytes(), 100);
  // Backed up and in sync: 400 of 1000 bytes.
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(parser_.lastMessage()["data"]["percentage"], "40");
  EXPECT_TRUE(parser_.shouldSendEmailNotification());
  // Every finished line marks its file stored, once or again (the file database takes it once).
  EXPECT_EQ(backedUp_, (std::vector<std::string>{"/home/u/a.txt", "/home/u/a.txt", "/home/u/b.txt", "/home/u/b.txt"}));
  // The lists: the stored file is engine one's, the file in sync in the sync list; a new list of engine
  // one starts its list empty.
  EXPECT_TRUE(parser_.containsFileInBackupFileLists("/home/u/a.txt", 1));
  EXPECT_FALSE(parser_.containsFileInBackupFileLists("/home/u/a.txt", 2));
  EXPECT_FALSE(parser_.containsFileInBackupFileLists("/home/u/b.txt", 1));
  EXPECT_TRUE(parser_.containsFileInSyncList("/home/u/b.txt"));
  EXPECT_FALSE(parser_.containsFileInSyncList("/home/u/a.txt"));
  parser_.newList(1);
  EXPECT_FALSE(parser_.containsFileInBackupFileLists("/home/u/a.txt", 1));

  // A restore's lines name the local path as given.
  start({.restore = true, .totalSize = 10});
  lines_.clear();
  parse(fileLine("/home/u/r.txt", 10, 100, 10, "FULL"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].ends_with("] Restored file: /home/u/r.txt File Size: 10 bytes")) << lines_[0];
  EXPECT_EQ(parser_.lastMessage()["data"]["percentage"], "100");
  EXPECT_EQ(backedUp_.size(), 4u);  // a restore stores nothing on the server
}

TEST_F(LegacyOutputParserTest, TheFiguresGoOutAsTheEngineGivesThem) {
  // A job of no known size shows 0 % whether online or local.
  for (const bool local : {false, true}) {
    start({.localBackup = local, .totalSize = 0});
    parse(fileLine("f", 500, 100, 500));
    EXPECT_EQ(parser_.lastMessage()["data"]["percentage"], "0") << local;
  }
  // A rate of nothing goes out as printed and is kept so; the estimate is the one computed.
  start({.totalSize = 50001});
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("f", 10, 50, 1, "FULL", " 0.00kB/s "));
  const Json data = parser_.lastMessage()["data"];
  EXPECT_EQ(data["RemoteTransferSpeed"], "0.00kB/s");
  EXPECT_EQ(parser_.speedSamples(), std::vector<std::string>{"0.00kB/s"});
  EXPECT_EQ(data["estimatedTime"], "13:53:20");  // 50,000 seconds
  EXPECT_EQ(data["elapsedtime"], "00:00:01");
  EXPECT_EQ(data["transferSpeed"], "1 bytes out of 50.01 KB");
  EXPECT_EQ(data["RemoteTotalSize"], "50001");
  EXPECT_EQ(data["UserName"], "acct");
  EXPECT_EQ(parser_.lastMessage()["operation"], "SchOnlineBackup");
  EXPECT_EQ(parser_.lastMessage()["State"], "InProgress");

  // A dedup job's remaining count never goes below 0.
  start({.userType = 2, .totalSize = 100, .totalFileCount = 1});
  parse(fileLine("a", 1, 100, 1) + "\n" + fileLine("b", 1, 100, 1));
  EXPECT_EQ(parser_.lastMessage()["data"]["dedupCompletedFiles"], "2");
  EXPECT_EQ(parser_.lastMessage()["data"]["dedupRemainingFiles"], "0");
}

TEST_F(LegacyOutputParserTest, TheProgressMessageGoesAtMostFourTimesASecondAndNotWhilePaused) {
  start({.totalSize = 1000});
  parse(fileLine("a", 100, 10, 10));
  ASSERT_EQ(messages_.size(), 1u);
  // Within a quarter second: built but not sent.
  clock_->advance(std::chrono::milliseconds(100));
  parse(fileLine("a", 100, 100, 100));
  EXPECT_EQ(messages_.size(), 1u);
  EXPECT_EQ(parser_.lastMessage()["data"]["filename"], "/a");
  // An unfinished file goes out on every third line only.
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("b", 100, 10, 10));
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("b", 100, 20, 20));
  EXPECT_EQ(messages_.size(), 1u);
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("b", 100, 30, 30));
  EXPECT_EQ(messages_.size(), 2u);
  // Paused: nothing goes out, even for a finished file.
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("b", 100, 100, 100), 1, true);
  EXPECT_EQ(messages_.size(), 2u);
  // A continuous backup sends none.
  start({.continuous = true, .totalSize = 1000});
  parse(fileLine("c", 100, 100, 100));
  EXPECT_EQ(messages_.size(), 2u);
}

TEST_F(LegacyOutputParserTest, ALowBatteryStopsAScheduledBackupOnceAndSilencesItsProgress) {
  int asked = 0, stops = 0;
  bool low = false;
  sink_.lowBattery = [&] {
    ++asked;
    return low;
  };
  sink_.batteryStop = [&] { ++stops; };
  // A schedule the rule does not cover is never asked about.
  start({.totalSize = 1000});
  parse(fileLine("a", 100, 100, 100));
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(messages_.size(), 1u);

  start({.totalSize = 1000, .batteryRule = true});
  clock_->advance(std::chrono::seconds(1));
  parse(fileLine("a", 100, 100, 100));
  EXPECT_EQ(messages_.size(), 2u);
  low = true;
  for (int n = 0; n < 3; ++n) {
    clock_->advance(std::chrono::seconds(1));
    parse(fileLine("b" + std::to_string(n), 100, 100, 100));
  }
  EXPECT_EQ(messages_.size(), 2u);
  EXPECT_EQ(stops, 1);
}

TEST_F(LegacyOutputParserTest, AnEnginesBytesOfEarlierListsAddUpButARetryIsNotCountedTwice) {
  start({.totalSize = 1000});
  parse(fileLine("a", 100, 100, 100));
  // The same list again (a retry) starts its count anew.
  parse(fileLine("a", 100, 50, 50));
  EXPECT_DOUBLE_EQ(parser_.transferredBytes(), 50);
  parse(fileLine("a", 100, 100, 100));
  parser_.newList(1);
  parse(fileLine("b", 200, 100, 200));
  parse(fileLine("c", 50, 100, 50), 2);
  EXPECT_DOUBLE_EQ(parser_.transferredBytes(), 350);
  EXPECT_EQ(parser_.successCount(), 3);
}

TEST_F(LegacyOutputParserTest, ALineClearsItsEnginesRetryFlagUnlessItsRetryWaitsAndAFullJobClearsBoth) {
  start({.totalSize = 100});
  flags_[0] = flags_[1] = true;
  inProgress_[1] = true;
  parse(fileLine("a", 10, 50, 5), 2);
  EXPECT_TRUE(flags_[1]);
  parse(fileLine("a", 10, 50, 5), 1);
  EXPECT_FALSE(flags_[0]);
  EXPECT_TRUE(flags_[1]);
  parse(fileLine("b", 100, 100, 100), 1);
  EXPECT_FALSE(flags_[1]);
  EXPECT_FALSE(inProgress_[1]);
}

TEST(LegacyOutputFigures, EstimateAverageAndTimeRange) {
  EXPECT_EQ(LegacyOutputParser::calculateEstimatedTime(100, 0, 10), 5);
  EXPECT_EQ(LegacyOutputParser::calculateEstimatedTime(1, 100, 10), 5);
  EXPECT_EQ(LegacyOutputParser::calculateEstimatedTime(300, 100, 10), 30);
  EXPECT_EQ(LegacyOutputParser::calculateEstimatedTime(-5, 100, 10), 5);

  // Twelve samples kept as ten; the average is over the samples there are.
  std::vector<std::string> samples{"1.00kB/s", "2.00kB/s", "1.00MB/s"};
  EXPECT_DOUBLE_EQ(LegacyOutputParser::averageTransferSpeed(samples), (1024.0 + 2048.0 + 1048576.0) / 3);
  // An unknown unit counts as the sample before it.
  EXPECT_DOUBLE_EQ(LegacyOutputParser::averageTransferSpeed({"2.00kB/s", "7 b/s"}), 2048.0);
  EXPECT_DOUBLE_EQ(LegacyOutputParser::averageTransferSpeed({}), 51200.0);
  EXPECT_DOUBLE_EQ(LegacyOutputParser::averageTransferSpeed({"0.00kB/s"}), 51200.0);

  struct Range {
    double size, time;
    bool ok;
  } ranges[] = {{0, 1.0, true},   {0, 1.5, false},         {1073741824, 2.0, true}, {1073741823, 2.0, false},
                {11 * 1073741824.0, 12.5, true}, {1e15, 12.6, false}, {0, 0.2, true}};
  for (const auto& r : ranges)
    EXPECT_EQ(LegacyOutputParser::checkEstimatedTimeRange(r.size, r.time), r.ok) << r.size << " " << r.time;
}

TEST_F(LegacyOutputParserTest, TwelveSamplesKeepTheLastTen) {
  start({.totalSize = 1000});
  for (int n = 1; n <= 12; ++n) parse(fileLine("a", 100, 10, 1, "FULL", std::to_string(n) + ".00kB/s"));
  ASSERT_EQ(parser_.speedSamples().size(), 10u);
  EXPECT_EQ(parser_.speedSamples()[0], "11.00kB/s");
  EXPECT_EQ(parser_.speedSamples()[1], "12.00kB/s");
  EXPECT_EQ(parser_.speedSamples()[2], "3.00kB/s");
  EXPECT_DOUBLE_EQ(LegacyOutputParser::averageTransferSpeed(parser_.speedSamples()), 75.0 * 1024 / 10);
}

}  // namespace
}  // namespace velmor::daemon

namespace velmor::daemon {
namespace {

// The device path: every line is engine one's; a finished file counts, logs and is indexed once per path; a
// path engine one's lists hold writes no session line; index records only for the Wi-Fi device.
TEST_F(LegacyOutputParserTest, TheDevicePathCountsEachFileOnceAndIndexesOnlyForTheWifiDevice) {
  struct Case {
    const char* what;
    bool wifi;
    bool listed;
    std::size_t sessionLines;
    std::size_t indexRecords;
  };
  const Case cases[] = {
      {"a local backup to an ordinary disk", false, false, 1, 0},
      {"the Wi-Fi device", true, false, 1, 1},
      {"a path engine one's lists hold", false, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    lines_.clear();
    backedUp_.clear();
    std::vector<std::string> indexed;
    auto sink = sink_;
    sink.inEngineOneLists = [&](const std::string&) { return c.listed; };
    sink.deviceIndexRecord = [&](const std::string& path, std::uint64_t) { indexed.push_back(path); };
    start({.localBackup = true, .userType = 2, .totalSize = 100, .deviceBackup = true, .wifiDeviceDestination = c.wifi});
    const std::string finished = fileLine("/d/a.txt", 10, 100, 10);
    // The same file finished twice, given as engine two's: engine one's, counted once.
    parser_.updateWifrArididProgress(finished + "\n" + finished, LegacyRetryFlags{flags_, inProgress_}, false, false,
                                     0, sink);
    parser_.parse(finished, 2, LegacyRetryFlags{flags_, inProgress_}, false, false, 0, sink);
    EXPECT_EQ(parser_.successCount(), 1);
    EXPECT_EQ(lines_.size(), c.sessionLines);
    if (!lines_.empty()) { EXPECT_EQ(lines_[0], "[Full Backup] Backed up file: /d/a.txt File Size: 10 bytes") << lines_[0]; }
    EXPECT_EQ(indexed.size(), c.indexRecords);
    EXPECT_TRUE(backedUp_.empty());
    ASSERT_FALSE(messages_.empty());
    EXPECT_FALSE(messages_.back()["data"].contains("dedupCompletedFiles"));
  }
}

}  // namespace
}  // namespace velmor::daemon
