// Which operations of an earlier run count as interrupted: those its CurrentJobs file still names whose logs
// were never closed, also when the logs had not opened yet, and none that ended (its entry merely left
// behind) or that the file does not name. Needs a throwaway local user for the profile (skips otherwise).
#include "daemon/engine/InterruptedOperations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include <pugixml.hpp>

#include "daemon/engine/OpenOperationRecord.h"
#include "tests/support/EngineTraceCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"
#include "tests/support/TestResource.h"

namespace velmor::daemon {
namespace {

namespace fs = std::filesystem;

platform::PlistValue jobEntry(const std::string& profile, std::int64_t type, std::int64_t detailed) {
  return platform::PlistDict{{"profileName", profile},
                             {"operationType", type},
                             {"operationDetailedType", detailed},
                             {"operationStartType", std::int64_t{0}}};
}

OpenOperationRecord openOperation(const std::string& account, const std::string& profile, std::int64_t type,
                               std::int64_t detailed, bool ended) {
  OpenOperationRecord record;
  record.account = account;
  record.profile = profile;
  record.operationType = type;
  record.operationDetailedType = detailed;
  record.startTime = "03/07/2024 10:00:00 AM";
  record.operationDetailName = type == 0 ? "Backup" : "Restore";
  record.operationTypeName = type == 0 ? "Backup" : "Restore";
  record.ended = ended;
  return record;
}

// Where the logs, work folders and records of the test's operations go: the profile's home and the state folder.
platform::PlistDict resourceFor(const testsupport::TempDir& state) {
  return {{"SessionLogsFolderPath", "%@/SessionLogs"},
          {"UserFolder", "%@/.local/share/velmor/%@"},
          {"RootUserFolder", state.file("users/%@")},
          {"OpenOperationsFolder", state.file("OpenOperations")}};
}

TEST(InterruptedOperationsTest, OnlyTheOperationsTheFileNamesThatDidNotEndAreRecorded) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  testsupport::TempDir state;
  const testsupport::TestResource resource(resourceFor(state));
  testsupport::EngineTraceCapture trace;
  const std::string name = profile->name();

  // The backup ended (only its entry was left), the restore never opened its logs, the other account's
  // operation is not in the file, and a damaged file is no record at all.
  ASSERT_TRUE(OpenOperationRecord::write(openOperation("acct", name, 0, 0, true)));
  ASSERT_TRUE(OpenOperationRecord::write(openOperation("other", name, 0, 0, false)));
  state.write("OpenOperations/Operation-1-2.plist", "not a property list");
  const platform::PlistDict jobs{
      {"acct", platform::PlistArray{jobEntry(name, 0, 0), jobEntry(name, 2, 2)}},
      {"../x", platform::PlistArray{jobEntry(name, 0, 0)}},
  };

  InterruptedOperations interrupted;
  EXPECT_EQ(interrupted.recordInterruptedOperations(jobs), 1u);
  interrupted.waitForUploads();

  std::vector<std::map<std::string, std::string>> records;
  for (const auto& file : fs::directory_iterator(profile->home() + "/SessionLogs/LOGXML")) {
    if (file.path().extension() != ".xml") continue;
    pugi::xml_document document;
    ASSERT_TRUE(document.load_file(file.path().c_str()));
    for (const pugi::xml_node record : document.child("records").children("record")) {
      std::map<std::string, std::string> fields;
      for (const pugi::xml_node field : record.children()) fields[field.name()] = field.child_value();
      records.push_back(std::move(fields));
    }
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["status"], "Failure");
  EXPECT_EQ(records[0]["uname"], "acct");
  EXPECT_NE(records[0]["content"].find("Restore location"), std::string::npos) << records[0]["content"];
  EXPECT_NE(records[0]["alert"].find(InterruptedOperations::kReason), std::string::npos);
  // None of that run's records is left for the next start.
  EXPECT_TRUE(fs::is_empty(state.file("OpenOperations")));
}

// A finished file's line of the utility's output, bracketed, as the runs write it.
std::string finishedLine(const std::string& name, std::uint64_t size, const std::string& type = "FULL") {
  const auto column = [](std::uint64_t value) {
    const std::string digits = std::to_string(value);
    return "[" + std::string(15 - digits.size(), ' ') + digits + "]";
  };
  return column(size) + " " + column(size) + " " + column(size) + " " + column(size) + " " + column(size) +
         " [100] [1.00 KB/s] [00:00:00] [" + type + "] [" + name + "]\n";
}

void setChangeTime(const std::string& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(InterruptedOperationsTest, ABackupsRecordCountsWhatItsUtilitiesReportedAfterItsLastCountsAndEndsAtTheLastReport) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  testsupport::TempDir state;
  const testsupport::TestResource resource(resourceFor(state));
  testsupport::EngineTraceCapture trace;
  const std::string home = profile->home();
  const auto owned = [&](const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    for (fs::path p = path; p.string().size() > home.size(); p = p.parent_path())
      ASSERT_EQ(::lchown(p.c_str(), profile->uid(), profile->gid()), 0) << p;
  };
  std::tm early{};
  early.tm_year = 124, early.tm_mon = 2, early.tm_mday = 7, early.tm_hour = 10, early.tm_min = 10, early.tm_isdst = -1;
  const std::time_t countedAt = std::mktime(&early);
  const std::time_t lastReport = countedAt + 630;  // 10:20:30

  // Its logs: three files counted when it last wrote its counts, and a fourth whose line came out after them.
  const std::string log = home + "/SessionLogs/Backup/03-07-2024-10-00-00";
  std::string lines = "header\n";
  for (const char* file : {"/t/a", "/t/b", "/t/c", "/t/d"})
    lines += std::string(" [Full Backup] [MAR 07 2024 10:05:00 AM] File: ") + file + " File size: 1 bytes\n";
  owned(log, lines);
  setChangeTime(log, countedAt);
  // The run in progress had given the counts its first two lines; the other run, none.
  const std::string work = home + "/.local/share/velmor/acct/Operation/Backup/";
  owned(work + "OutData_0.txt", finishedLine("t/a", 1) + finishedLine("t/b", 1) + finishedLine("t/d", 1) +
                                    finishedLine("t/e", 7) + finishedLine("t/s", 4, "FILE IN SYNC") +
                                    finishedLine("t/e", 7) + finishedLine("t/cut", 1).substr(0, 40));
  owned(work + "OutData_1.txt", finishedLine("t/f", 5));
  owned(work + "Notes.txt", finishedLine("t/g", 1));
  setChangeTime(work + "OutData_0.txt", lastReport - 5);
  setChangeTime(work + "OutData_1.txt", lastReport);

  OpenOperationRecord operation = openOperation("acct", profile->name(), 0, 0, false);
  operation.detailsLog = log;
  operation.opName = "backed up";
  OpenOperationRecord::Progress progress;
  progress.considered = 9;
  progress.backedUp = 3;
  progress.backedUpBytes = 3;
  progress.inSync = 2;
  progress.outputLines = {{work + "OutData_0.txt", 2}};
  progress.at = std::chrono::system_clock::from_time_t(countedAt);
  operation.progress = progress;
  ASSERT_TRUE(OpenOperationRecord::write(operation));

  InterruptedOperations interrupted;
  EXPECT_EQ(interrupted.recordInterruptedOperations({{"acct", platform::PlistArray{jobEntry(profile->name(), 0, 0)}}}),
            1u);
  interrupted.waitForUploads();

  // d (after the counts), e once, f; s in sync; the cut line is no file, and Notes.txt no output.
  const std::string summary = testsupport::TempDir::read(log + ".summary");
  EXPECT_NE(summary.find("Files considered for backup: 9"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files already present* in your : 3"), std::string::npos) << summary;
  EXPECT_NE(summary.find("Files backed up now: 6  Size: 16 bytes"), std::string::npos) << summary;
  EXPECT_NE(summary.find("End time: 03/07/2024 10:20:30 AM"), std::string::npos) << summary;
  const std::string text = testsupport::TempDir::read(log);
  for (const char* file : {"/t/e", "/t/f"}) {
    const auto at = text.find(std::string("File: ") + file + " File size: ");
    EXPECT_NE(at, std::string::npos) << file << "\n" << text;
    EXPECT_LT(at, text.find("\nEnd time: ")) << text;
  }
  for (const char* once : {"File: /t/d ", "File: /t/e "}) {
    const auto first = text.find(once);
    EXPECT_EQ(text.find(once, first + 1), std::string::npos) << once << " twice:\n" << text;
  }
  EXPECT_EQ(text.find("t/g"), std::string::npos);
  EXPECT_EQ(text.find("t/cut"), std::string::npos);
  EXPECT_FALSE(fs::exists(work)) << "the work folder stayed";
}

}  // namespace
}  // namespace velmor::daemon
