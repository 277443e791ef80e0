// Which operations of an earlier run count as interrupted: those its CurrentJobs file still names whose logs
// were never closed, also when the logs had not opened yet, and none that ended (its entry merely left
// behind) or that the file does not name. Needs a throwaway local user for the profile (skips otherwise).
#include "daemon/engine/InterruptedOperations.h"

#include <gtest/gtest.h>

#include <filesystem>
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

TEST(InterruptedOperationsTest, OnlyTheOperationsTheFileNamesThatDidNotEndAreRecorded) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  testsupport::TempDir state;
  const testsupport::TestResource resource(platform::PlistDict{
      {"SessionLogsFolderPath", "%@/SessionLogs"},
      {"UserFolder", "%@/.local/share/velmor/%@"},
      {"RootUserFolder", state.file("users/%@")},
      {"OpenOperationsFolder", state.file("OpenOperations")}});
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

}  // namespace
}  // namespace velmor::daemon
