// Checksums of a dedup account's file rows through the storage-utility stand-in: the lists it is given,
// the runs of at most 4,000 files, the pass alongside a walk, what of the output is stored, failed runs,
// and the optional date check with its secrets kept off the command line.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "common/db/DataBaseController.h"
#include "common/foundation/DKUtilityFormats.h"
#include "tests/daemon/dedup/DedupFixture.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

class DedupChecksumPassTest : public DedupFixture {
 protected:
  std::vector<std::string> numberedLines(int count) const {
    std::vector<std::string> lines;
    for (int n = 0; n < count; ++n) lines.push_back(home("missing/f" + std::to_string(n)) + ":100$0");
    return lines;
  }
  // The number of lines of each "--create-chk" run's list, in order.
  std::vector<std::size_t> runSizes() const {
    std::vector<std::size_t> sizes;
    for (int n = 1; n <= standIn_.callCount(); ++n) {
      const auto call = standIn_.call(n);
      if (!call || call->command != "create-chk") continue;
      sizes.push_back(call->inputList.empty() ? 0 : std::count(call->inputList.begin(), call->inputList.end(), '\n') + 1);
    }
    return sizes;
  }
  std::vector<testsupport::StandInUtility::Call> calls(const std::string& command) const {
    std::vector<testsupport::StandInUtility::Call> out;
    for (int n = 1; n <= standIn_.callCount(); ++n)
      if (auto call = standIn_.call(n); call && call->command == command) out.push_back(*call);
    return out;
  }
  void deviceInfo(const std::string& id) {
    fs::create_directories(dir_.file("users/acct"));
    ASSERT_TRUE(platform::PropertyList::writeFile(
        dir_.file("users/acct/DeviceInfo.plist"),
        platform::PlistValue(platform::PlistDict{{"server_root", "root-1"}, {"device_id", id}}), 0644));
  }
};

TEST_F(DedupChecksumPassTest, AListLineIsPathDateAndSizeAndNoNameCarriesALineBreak) {
  const std::string present = file("a/one.txt", "12345");
  struct stat st {};
  ASSERT_EQ(::stat(present.c_str(), &st), 0);
  struct Case {
    std::string path;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {present, present + ":" + std::to_string(st.st_mtime) + "$5"},
      {home("a/gone.txt"), home("a/gone.txt") + ":1700000000$0"},
      {home("a/two\nlines.txt"), std::nullopt},
      {home("a/name:with:colons"), home("a/name:with:colons") + ":1700000000$0"},
  };
  for (const auto& c : cases) EXPECT_EQ(DedupChecksumPass::inputLine(c.path, 1700000000), c.line) << c.path;
}

TEST_F(DedupChecksumPassTest, TheOutputNameIsEverythingBeforeTheLastColonAndShortLinesAreSkipped) {
  const auto records = DedupChecksumPass::parseCheckSumOutputText(
      "/a/b:c.txt:abc$1700000000$0010$11$22$33\n"
      "/a/short.txt:abc$1700000000$5$11$22\n"
      "\n"
      "no colon here$1$2$3$4$5\n"
      "/a/zero.txt:def$1700000000$0$1$2$3");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fileName, "/a/b:c.txt");
  EXPECT_EQ(records[0].checksumValue, "abc");
  EXPECT_EQ(records[0].fileSize, "10");
  EXPECT_EQ(records[0].fileLmd, DKUtility::convertDateFormatToGMT("1700000000"));
  EXPECT_EQ((std::vector<std::string>{records[0].fileSeekId, records[0].folderSeekId, records[0].fullPathSeekId}),
            (std::vector<std::string>{"11", "22", "33"}));
  EXPECT_EQ(records[0].backupStatus, 1);
  EXPECT_EQ(records[1].fileName, "/a/zero.txt");
  EXPECT_EQ(records[1].fileSize, "0");
}

TEST_F(DedupChecksumPassTest, ALongerListRunsAs3999LinesThenTheRest) {
  struct Case {
    int lines;
    std::vector<std::size_t> runs;
  };
  for (const Case& c : {Case{4000, {4000}}, Case{4001, {3999, 2}}}) {
    SCOPED_TRACE(c.lines);
    const int before = standIn_.callCount();
    auto e = makeEnumeration();
    EXPECT_TRUE(e->checksum().invokeCheckSumCalculationCommand(numberedLines(c.lines)));
    auto sizes = runSizes();
    sizes.erase(sizes.begin(), sizes.begin() + std::min<std::size_t>(sizes.size(), before));
    EXPECT_EQ(sizes, c.runs);
  }
}

TEST_F(DedupChecksumPassTest, APassAlongsideA10000FileWalkChecksumsEveryFileInRunsOfAtMost4000) {
  for (int n = 0; n < 10000; ++n) file("tree/d" + std::to_string(n % 10) + "/f" + std::to_string(n));
  order({{"0", home("tree")}});
  auto e = makeEnumeration();
  e->startEnumeration();
  waitForPass(*e);
  EXPECT_EQ(e->checksumCreationStatus(), DedupChecksumPass::kFinished);
  const auto found = rows();
  ASSERT_EQ(found.size(), 10000u);
  std::size_t withChecksum = 0;
  for (const auto& [path, row] : found) withChecksum += row.find("||") == std::string::npos ? 1 : 0;
  EXPECT_EQ(withChecksum, 10000u);
  std::size_t total = 0;
  for (const auto size : runSizes()) {
    EXPECT_LE(size, 4000u);
    total += size;
  }
  EXPECT_EQ(total, 10000u);
}

TEST_F(DedupChecksumPassTest, ErrorTextOfTheUtilityDiscardsTheWholeRunAndAShortLineOnlyItself) {
  struct Case {
    const char* script;
    std::size_t withChecksum;
  };
  for (const Case& c : {Case{"stderr the utility failed\n", 0}, Case{"short 2\n", 2},
                        Case{"error-text only traced\n", 3}}) {
    SCOPED_TRACE(c.script);
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    standIn_.setScript(c.script);
    fs::remove_all(home("tree"));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) file(std::string("tree/") + name, name);
    order({{"0", home("tree")}});
    auto e = makeEnumeration();
    e->startEnumeration();
    waitForPass(*e);
    std::size_t withChecksum = 0;
    for (const auto& [path, row] : rows()) withChecksum += row.find("||") == std::string::npos ? 1 : 0;
    EXPECT_EQ(withChecksum, c.withChecksum);
    e->stopEnumeration();
  }
}

TEST_F(DedupChecksumPassTest, TheRunGetsItsNineArgumentsAsTheProfilesUserAndTheDateCheckNoSecret) {
  deviceInfo("dev-1");
  const std::string a = file("tree/a.txt", "alpha");
  order({{"0", home("tree")}});
  auto o = options();
  o.shouldCalculateMDTChecksum = true;
  auto e = makeEnumeration(o);
  e->setPort("4443");
  e->setUserAtServer("acct@server::home/");
  e->setEncodedPassword("pass-word-text");
  e->setEncodedPrivateKey("private-key-text");
  e->startEnumeration();
  waitForPass(*e);

  const auto runs = calls("create-chk");
  ASSERT_EQ(runs.size(), 1u);
  const std::string folder = e->checksum().temporaryFolder();
  EXPECT_EQ(folder, dir_.path() + "/users/acct/CheckSum/" + profile_->name() + "/");
  EXPECT_EQ(runs[0].arguments,
            (std::vector<std::string>{"--create-chk", "--no-checksum", "--no-stat", "--server-root=root-1",
                                      "--files-from=" + folder + "input_0.txt", "--o=" + folder + "OutData_0.txt",
                                      "--e=" + folder + "ErrorData_0.txt", "--proxy=", "--xml-output"}));
  EXPECT_EQ(runs[0].uid, profile_->uid());

  const auto checks = calls("mdt-check");
  ASSERT_EQ(checks.size(), 1u);
  for (const auto& argument : checks[0].arguments) {
    EXPECT_EQ(argument.find("pass-word-text"), std::string::npos) << argument;
    EXPECT_EQ(argument.find("private-key-text"), std::string::npos) << argument;
  }
  ASSERT_EQ(checks[0].secretFiles.size(), 2u);
  for (const auto& secret : checks[0].secretFiles) {
    EXPECT_FALSE(secret.missing) << secret.option;
    EXPECT_EQ(secret.mode, 0600u) << secret.option;
  }
  EXPECT_NE(std::find(checks[0].arguments.begin(), checks[0].arguments.end(), "--device-id=dev-1"),
            checks[0].arguments.end());
  EXPECT_NE(std::find(checks[0].arguments.begin(), checks[0].arguments.end(), "acct@server::home/"),
            checks[0].arguments.end());
}

TEST_F(DedupChecksumPassTest, TheDateCheckMarksStoredFilesAndFilesToBackUp) {
  struct Case {
    const char* status;
    const char* backupStatus;  // "" when the row keeps no checksum
  };
  deviceInfo("dev-1");
  for (const Case& c : {Case{"SUCCESS", "0"}, Case{"FAILURE", "1"}, Case{"PENDING", ""}}) {
    SCOPED_TRACE(c.status);
    ASSERT_TRUE(db_->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(true, false));
    standIn_.setScript(std::string("check-status ") + c.status + "\n");
    fs::remove_all(home("tree"));
    const std::string a = file("tree/a.txt", "alpha");
    order({{"0", home("tree")}});
    auto o = options();
    o.shouldCalculateMDTChecksum = true;
    auto e = makeEnumeration(o);
    e->startEnumeration();
    waitForPass(*e);
    const auto row = rows().at(a);
    if (*c.backupStatus) {
      EXPECT_EQ(row.find("||"), std::string::npos) << row;
      EXPECT_NE(row.find(std::string("|") + c.backupStatus + "|"), std::string::npos) << row;
    } else {
      EXPECT_NE(row.find("||"), std::string::npos) << row;
    }
    e->stopEnumeration();
  }
}

TEST_F(DedupChecksumPassTest, ASecondInvalidDeviceIdIsToldOnceButTheDeviceInfoIsReadAgain) {
  deviceInfo("dev-old");
  standIn_.setScript("error-text Invalid device id\n");
  auto o = options();
  o.shouldCalculateMDTChecksum = true;
  auto e = makeEnumeration(o);
  const std::string a = file("tree/a.txt", "alpha");
  const std::string line = *DedupChecksumPass::inputLine(a, 0);
  // Each failed check reads the device info again: the next run names what the file says then.
  for (const char* id : {"dev-old", "dev-new", "dev-new"}) {
    deviceInfo(id);
    EXPECT_TRUE(e->checksum().invokeCheckSumCalculationCommand({line}));
  }
  const auto checks = calls("mdt-check");
  ASSERT_EQ(checks.size(), 3u);
  auto deviceOf = [](const testsupport::StandInUtility::Call& call) {
    for (const auto& argument : call.arguments)
      if (argument.rfind("--device-id=", 0) == 0) return argument.substr(12);
    return std::string("none");
  };
  EXPECT_EQ(deviceOf(checks[1]), "dev-old");
  EXPECT_EQ(deviceOf(checks[2]), "dev-new");
  const auto kinds = host_->kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "InvalidDeviceId"), 1);
}

}  // namespace
}  // namespace velmor::daemon
