// An operation of the Restore tab stages its record for the upload to the account with the status of its
// own end, and a device's operation stays on the computer.
#include "app/restore/OperationRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/foundation/DKUtilityFormats.h"
#include "common/logging/OnlineLogController.h"
#include "tests/common/logging/LogIndexFixture.h"

namespace operation_records_test {

using velmor::app::OperationRecords;

// Answers with fixed account details and drops whatever is sent to the daemon or the dashboard.
// Only the upload account can be changed by a test; until it is set, the host reports that there
// is none.
class UploadHost : public velmor::ApplicationOperationLogsHost {
 public:
  std::string userName() const override { return "ann"; }
  std::string profileName() const override { return "ann"; }
  bool isSubAccount() const override { return false; }
  bool isSuperAccount() const override { return false; }
  bool isStorageServiceAccount() const override { return true; }
  std::string operationType(const std::string&) const override { return ""; }
  void sendToDaemon(const nlohmann::json&, int) override {}
  std::optional<UploadAccount> uploadAccount() const override { return account; }
  void sendDashboardInfo(const DashboardInfo&) override {}
  std::optional<UploadAccount> account;
};

// Joins the real operation logs and session log to a temporary folder, so that the tests can read
// the staged files straight from disk. The logs are declared last because they take the host and
// the session log.
class OperationRecordsTest : public testsupport::LogIndexFixture {
 protected:
  void SetUp() override {
    LogIndexFixture::SetUp();
    // The time zone is a setting of the whole process; TearDown puts it back with nullopt.
    velmor::DKUtility::setFormatTimeZone("UTC");
    std::filesystem::create_directories(sessionFolder());
    UploadHost::UploadAccount account;
    // No program exists at this path, so the test judges what was staged and not an upload.
    account.executerPath = dir_.file("no-such-utility");
    account.rootUserFolder = dir_.file("support");
    // The suffix is dropped for the upload folder: "Mac1_MAC" is staged under "Mac1", where
    // staged() looks.
    account.computerName = "Mac1_MAC";
    host_->account = account;
  }
  void TearDown() override {
    // Uploads may still be at work after a test, so they are awaited before the base fixture is
    // torn down.
    sessionLog_->waitForUploads();
    velmor::DKUtility::setFormatTimeZone(std::nullopt);
    LogIndexFixture::TearDown();
  }
  // Every file staged in the computer's upload folder.
  std::string staged() const {
    std::string text;
    const std::string folder = dir_.file("support/SessionUpload/Mac1");
    // With nothing staged the folder may not exist, and iterating over it would throw; an empty
    // text is the answer the local case expects.
    if (!std::filesystem::is_directory(folder)) return text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) text += testsupport::TempDir::read(entry.path().string());
    return text;
  }

  std::shared_ptr<UploadHost> host_ = std::make_shared<UploadHost>();
  std::shared_ptr<velmor::OnlineLogController> sessionLog_ = std::make_shared<velmor::OnlineLogController>(clock_);
  velmor::ApplicationOperationLogs logs_{sessionFolder(), sessionLog_, host_, clock_};
};

TEST_F(OperationRecordsTest, TheStagedRecordCarriesTheEndsOwnStatus) {
  struct Case {
    const char* opType;
    bool success;
    const char* status;  // nullptr: nothing staged
  };
  // Both endings are covered for the account. "Local Delete" succeeds and still stages nothing,
  // because it concerns a device.
  const Case cases[] = {{"Delete", false, "Failure"}, {"Move to Original", true, "Success"},
                        {"Rename", false, "Failure"}, {"Local Delete", true, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opType);
    // Clears what the case before has staged, as its text could otherwise satisfy or spoil the
    // checks of this one.
    std::filesystem::remove_all(dir_.file("support"));
    OperationRecords records(&logs_, sessionLog_);
    records.started(c.opType);
    records.uploaded(c.opType, c.success);
    // The record is complete on disk only after this wait, so the folder is read afterwards.
    sessionLog_->waitForUploads();
    const std::string text = staged();
    if (!c.status) {
      EXPECT_EQ(text, "");
      continue;
    }
    EXPECT_NE(text.find(std::string("<status>") + c.status + "</status>"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("<optype>") + c.opType + "</optype>"), std::string::npos) << text;
  }
}

}  // namespace operation_records_test
