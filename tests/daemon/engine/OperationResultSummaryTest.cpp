#include "daemon/engine/OperationResultSummary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/engine/VelmorOperationDataModel.h"

namespace velmor::daemon {
namespace result_summary_test {

using Inputs = OperationResultSummary::Inputs;

VelmorCoreOperationStatsModel counts(std::uint64_t considered, std::uint64_t success, std::uint64_t failure) {
  VelmorCoreOperationStatsModel stats;
  stats.setFileCountConsideredForEngine(considered);
  stats.setFileCountSuccessForEngine(success);
  stats.setFileCountFailureForEngine(failure);
  return stats;
}

Inputs failure(const char* detailName, VelmorCoreOperationStatsModel stats) {
  Inputs in;
  in.result = {"Failure", 1, std::string(detailName) + " operation failed."};
  in.stats = stats;
  in.restore = std::string(detailName) == "Restore";
  in.applicationName = "Velmor";
  return in;
}

TEST(OperationResultSummary, TheWordsThatExplainAResult) {
  struct Row {
    const char* name;
    Inputs in;
    std::string reason;
  };
  std::vector<Row> rows;
  Inputs withError = failure("Backup", counts(3, 0, 0));
  withError.errorStr = "\nUnable to perform the backup operation.\nReason: The private key of the account is missing.";
  rows.push_back({"the error text first", withError,
                  "Unable to perform the backup operation.\nReason: The private key of the account is missing."});
  Inputs files = failure("Restore", counts(10, 2, 8));
  files.firstFailedFile = {{"/Mac/home/f1.txt",
                            "Error Info: [12/19/2026 01:48:51 PM] /Mac/home/f1.txt Reason : The storage utility "
                            "stopped with exit status 12 before it reached the file"}};
  rows.push_back({"failed files with the first one's reason", files,
                  "8 of 10 files could not be restored. First: /Mac/home/f1.txt (The storage utility stopped with exit "
                  "status 12 before it reached the file)."});
  Inputs bracketed = failure("Backup", counts(14, 10, 4));
  bracketed.firstFailedFile = {{"[/home/ann/a.txt]", "Error Info: [TIME] /home/ann/a.txt Reason: Permission denied"}};
  rows.push_back({"a bracketed name", bracketed,
                  "4 of 14 files could not be backed up. First: /home/ann/a.txt (Permission denied)."});
  Inputs missing = failure("Backup", counts(5, 5, 0));
  missing.result.reason = "One or more folder(s) in the backup set are missing.";
  rows.push_back({"the decision's own reason", missing, "One or more folder(s) in the backup set are missing."});
  Inputs nothing = failure("Backup", counts(0, 0, 0));
  nothing.extraData = {{VelmorOperationDataModel::kExcludeDuringEnumeration, 1}};
  rows.push_back({"nothing considered, some excluded", nothing,
                  "No file of the backup set was found to back up. Some of the files/folders selected for backup may "
                  "have been excluded from the operation. To view excluded files / folders, go to the \"Exclude Files "
                  "/ Folders from backup\" section of Settings tab in Velmor application."});
  rows.push_back({"a run that did not complete", failure("Backup", counts(3, 3, 0)), "The backup did not complete."});
  Inputs success = failure("Backup", counts(3, 3, 0));
  success.result = {"Success*", 0, "Backup operation completed successfully*."};
  rows.push_back({"no words for a success", success, ""});

  for (const Row& row : rows) EXPECT_EQ(OperationResultSummary::reason(row.in), row.reason) << row.name;
  EXPECT_EQ(OperationResultSummary::toJson(files),
            (nlohmann::json{{"status", "Failure"},
                            {"statusCode", 1},
                            {"resultText", "Restore operation failed."},
                            {"reason", OperationResultSummary::reason(files)}}));
  EXPECT_FALSE(OperationResultSummary::toJson(success).contains("reason"));
}

}  // namespace result_summary_test
}  // namespace velmor::daemon
