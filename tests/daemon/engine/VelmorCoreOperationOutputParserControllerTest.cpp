#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "daemon/engine/VelmorCoreOperationOutputParserController.h"

namespace velmor::daemon {
namespace {

// The engine's side: it counts a file when the parser says so, as the engine run does, so a later line of
// the same file finds it counted.
class CountingEngine : public VelmorCoreOperationOutputParserProtocol {
 public:
  explicit CountingEngine(std::int32_t type) : type_(type) {}

  void parserDidReceiveProgressForFileData(const VelmorCoreOperationProgressModel& model,
                                           std::optional<bool> syncFile) override {
    delivered.push_back({model, syncFile});
    if (syncFile) (*syncFile ? inSync : transferred).insert(model.transferedFilePath());
    if (onLine) onLine();
  }
  bool containsFileInBackupList(const std::string& path) const override {
    return transferred.count(path) > 0;
  }
  bool containsFileInSyncList(const std::string& path) const override { return inSync.count(path) > 0; }
  std::int32_t engineOperationType() const override { return type_; }
  void addSkippingNonRegularFileLine(std::string_view line) override { skipped.emplace_back(line); }

  struct Line {
    VelmorCoreOperationProgressModel model;
    std::optional<bool> syncFile;
  };
  std::vector<Line> delivered;
  std::set<std::string> transferred;
  std::set<std::string> inSync;
  std::vector<std::string> skipped;
  std::function<void()> onLine;

 private:
  std::int32_t type_;
};

// A bracketed line with the counters padded as the utility prints them.
std::string bracketed(const std::string& fname, const std::string& per, const std::string& type,
                      long long offset = 0, long long size = 5000) {
  char counters[160];
  std::snprintf(counters, sizeof counters, "[%15lld] [%15lld] [%15lld] [%15lld] [%15lld] ", offset, size,
                size / 2, size, size);
  return std::string(counters) + "[" + per + "] [1.00 KB/s] [00:00:00] [" + type + "] [" + fname + "]";
}

// A bracketed line of exactly `characters` characters whose name is made of `letter` (one character, maybe
// of several bytes).
std::string lineOfLength(std::size_t characters, const std::string& letter) {
  const std::string head = "[0] [5] [0] [5] [5] [100] [1 KB/s] [0] [FULL] [";
  std::string name;
  for (std::size_t i = head.size() + 1; i < characters; ++i) name += letter;
  return head + name + "]";
}

std::string xml(const std::string& attributes) { return "<item " + attributes + " />"; }

// What a test looks at in one handed-on line.
struct Seen {
  std::string path;
  std::optional<bool> syncFile;
  std::string status;
  std::string mode;
  double quota;
  std::string version;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{" << s.path << ", sync " << (s.syncFile ? (*s.syncFile ? "true" : "false") : "absent")
             << ", " << s.status << ", " << s.mode << ", quota " << s.quota << ", v" << s.version << "}";
}

std::vector<Seen> seen(const CountingEngine& engine) {
  std::vector<Seen> out;
  for (const auto& line : engine.delivered) {
    const auto& m = line.model;
    out.push_back({m.transferedFilePath(), line.syncFile, m.fileTransferedStatus(), m.tansferMode(),
                   m.totalQuotaSize(), m.fileVersionNumber()});
  }
  return out;
}

struct Case {
  const char* name;
  std::int32_t type;
  std::vector<std::string> lines;
  std::vector<Seen> expected;
  // Lines of another form are traced.
  std::vector<std::string> traces = {};
};

TEST(VelmorCoreOperationOutputParserControllerTest, LinesToProgressRecords) {
  const std::string a = "Users/a/a.txt";
  const std::string full = "[Full Backup]";
  const std::string incremental = "[Incremental Backup]";
  const std::string sync = "[Sync File]";
  const Case cases[] = {
      {"75 characters are ignored, 76 parsed",
       0,
       {lineOfLength(75, "x"), lineOfLength(76, "y")},
       {{"/" + std::string(28, 'y'), false, "Done", full, 0, "-1"}}},
      {"characters, not bytes, are counted",
       0,
       {lineOfLength(75, "\xC3\xA9"), lineOfLength(76, "\xC3\xBC")},
       {{"/" +
             [] {
               std::string n;
               for (int i = 0; i < 28; ++i) n += "\xC3\xBC";
               return n;
             }(),
         false, "Done", full, 0, "-1"}}},
      {"a transfer: unfinished lines, then the finished one counted once",
       0,
       {bracketed(a, "10", "FULL", 100), bracketed(a, "100", "FULL", 5000),
        bracketed(a, "100", "FULL", 5000)},
       {{"/" + a, std::nullopt, "Inprogress", full, 0, "-1"},
        {"/" + a, false, "Done", full, 5000, "-1"},
        {"/" + a, std::nullopt, "Done", full, 5000, "-1"}}},
      {"a file in sync counts at its first line",
       0,
       {bracketed(a, "0", "FILE IN SYNC"), bracketed(a, "100", "FILE IN SYNC")},
       {{"/" + a, true, "Done", sync, 0, "-1"}, {"/" + a, std::nullopt, "Done", sync, 0, "-1"}}},
      {"quota only from a finished full backup, never negative",
       0,
       {bracketed("n.txt", "100", "FULL", -5), bracketed("i.txt", "100", "INCREMENTAL", 7000),
        bracketed("f.txt", "40", "Full Backup", 9000)},
       {{"/n.txt", false, "Done", full, 0, "-1"},
        {"/i.txt", false, "Done", incremental, 0, "-1"},
        {"/f.txt", std::nullopt, "Inprogress", full, 0, "-1"}}},
      {"a local backup keeps the name and reads version 1",
       1,
       {bracketed(a, "100", "Incremental Backup")},
       {{a, false, "Done", incremental, 0, "1"}}},
      {"a restore keeps the name and names restore modes",
       2,
       {bracketed(a, "100", "FULL"), bracketed("b", "100", "INCREMENTAL", 0), bracketed("c", "100", "odd")},
       {{a, false, "Done", "[Full Restore]", 0, "-1"},
        {"b", false, "Done", "[Incremental Restore]", 0, "-1"},
        {"c", true, "Done", sync, 0, "-1"}}},
      {"a local restore reads version -1",
       3,
       {bracketed(a, "100", "FULL")},
       {{a, false, "Done", "[Full Restore]", 0, "-1"}}},
      {"the version the line names",
       1,
       {xml("offset=\"0\" size=\"3\" tottrf_sz=\"3\" tot_sz=\"3\" cum_size=\"3\" per=\"100\" rate_trf=\"1 "
            "KB/s\" "
            "remain_time=\"0\" trf_type=\"FULL\" fname=\"/m/v.txt\" file_ver=\"4\"")},
       {{"/m/v.txt", false, "Done", full, 0, "4"}}},
      {"an XML name keeps a character outside the basic plane",
       0,
       {xml("offset=\"0\" size=\"3\" tottrf_sz=\"3\" tot_sz=\"3\" cum_size=\"3\" per=\"100\" rate_trf=\"1 "
            "KB/s\" "
            "remain_time=\"0\" trf_type=\"FULL\" fname=\"smile &#x1F600; &amp; more.txt\"")},
       {{"/smile \xF0\x9F\x98\x80 & more.txt", false, "Done", full, 0, "-1"}}},
      {"lines of other forms and lines without a name give nothing",
       0,
       {std::string(90, '-'), bracketed("(null)", "100", "FULL"),
        xml("offset=\"0\" size=\"3\" per=\"100\" trf_type=\"FULL\" rate_trf=\"1 KB/s\" "
            "remain_time=\"00:00:00\"")},
       {},
       {"[OnlineBackup] parsing failed FOR = " + std::string(90, '-')}},
  };
  for (const Case& c : cases) {
    CountingEngine engine(c.type);
    std::vector<std::string> traces;
    VelmorCoreOperationOutputParserController parser(
        &engine, [&](std::string_view line) { traces.emplace_back(line); });
    std::string text;
    for (const auto& line : c.lines) text += line + "\n";
    parser.parseOutputForEngine(text);
    EXPECT_EQ(seen(engine), c.expected) << c.name;
    EXPECT_TRUE(engine.skipped.empty()) << c.name;
    EXPECT_EQ(traces, c.traces) << c.name;
  }
}

TEST(VelmorCoreOperationOutputParserControllerTest, FieldsOfAnAcceptedLine) {
  CountingEngine engine(1);
  VelmorCoreOperationOutputParserController parser(&engine);
  parser.parseOutputForEngine(
      xml("offset=\"10\" size=\"1234567\" tottrf_sz=\"  999\" tot_sz=\"3\" cum_size=\"3\" per=\"100\" "
          "rate_trf=\"2.50 MB/s\" remain_time=\"0\" trf_type=\"FULL\" fname=\"/m/l.txt\" mpc=\"Mac\" "
          "enc_name=\"e1\" folder_id=\"f7\" chk=\"c0ffee\"") +
      "\n" + bracketed("/m/next.txt", "50", "FULL") + "\n");
  ASSERT_EQ(engine.delivered.size(), 2u);
  const auto& finished = engine.delivered[0].model;
  EXPECT_EQ(finished.filename(), "/m/l.txt");
  EXPECT_EQ(finished.filesize(), 1234567);
  EXPECT_EQ(finished.fileSizeString(), "1.24 MB");
  EXPECT_EQ(finished.transferSpeed(), "2.50 MB/s");
  EXPECT_EQ(finished.percentageStr(), "100");
  EXPECT_EQ(finished.totalBytesTransferred(), 999);
  EXPECT_EQ(finished.encFilename(), "e1");
  EXPECT_EQ(finished.mpcName(), "Mac");
  EXPECT_EQ(finished.folderID(), "f7");
  EXPECT_EQ(finished.checkSum(), "c0ffee");
  // One record for the whole run: fields a line does not set keep their values.
  const auto& next = engine.delivered[1].model;
  EXPECT_EQ(next.filename(), "/m/next.txt");
  EXPECT_EQ(next.percentageStr(), "50");
  EXPECT_EQ(next.encFilename(), "e1");
  parser.resetParserController();
  EXPECT_EQ(parser.progressModel().encFilename(), "");
}

TEST(VelmorCoreOperationOutputParserControllerTest, NonRegularFileLinesAreCollectedWhateverTheirLength) {
  CountingEngine engine(0);
  VelmorCoreOperationOutputParserController parser(&engine);
  const std::string shortLine = "skipping non-regular file \"/a/f\"";
  const std::string longLine = "skipping non-regular file \"/" + std::string(80, 'p') + "\"";
  parser.parseOutputForEngine(shortLine + "\n" + longLine + "\n");
  EXPECT_EQ(engine.skipped, (std::vector<std::string>{shortLine, longLine}));
  EXPECT_TRUE(engine.delivered.empty());
}

TEST(VelmorCoreOperationOutputParserControllerTest, StopFlagDropsTheRestOfTheText) {
  CountingEngine engine(0);
  VelmorCoreOperationOutputParserController parser(&engine);
  engine.onLine = [&] { parser.setShouldStopParsing(true); };
  parser.parseOutputForEngine(bracketed("one", "100", "FULL") + "\n" + bracketed("two", "100", "FULL") +
                              "\n");
  ASSERT_EQ(engine.delivered.size(), 1u);
  EXPECT_EQ(engine.delivered[0].model.filename(), "/one");
  parser.parseOutputForEngine(bracketed("three", "100", "FULL") + "\n");
  EXPECT_EQ(engine.delivered.size(), 1u) << "the flag stays set";
}

}  // namespace
}  // namespace velmor::daemon
