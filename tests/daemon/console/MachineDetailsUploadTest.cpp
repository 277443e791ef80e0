/*
 * Checks the machine details document written after a backup and its hand-over for upload.
 * SystemInfoUpdate picks the computer's folder, from the account's state entry or else from the
 * computer name, reads the last backup's time and counts there, adds the size from the record
 * database, and writes an XML file plus a list file naming it. The upload callback then receives
 * the settings and the description. The fixture's callback stores both, so a test can compare the
 * files on disk with what was passed on.
 */
#include <sys/stat.h>

#include <filesystem>

#include "daemon/console/AccountFacts.h"
#include "daemon/console/MachineDetailsUpload.h"
#include "tests/daemon/console/RecordDatabaseFixture.h"

namespace consoletest {
namespace {

namespace fs = std::filesystem;
using velmor::daemon::AccountFacts;
using velmor::daemon::MachineDetailsUpload;

class MachineDetailsUploadTest : public RecordDatabaseTest {
 protected:
  MachineDetailsUploadTest()
      : upload_([this](const MachineDetailsUpload::UploadSettings& settings,
                       const velmor::SessionUploadDescription& description) {
          settings_ = settings;
          description_ = description;
          // The list file is read during the call, so the test sees the content as it stands at
          // the moment of the upload.
          listed_ = testsupport::TempDir::read(description.sessionFile);
          ++uploads_;
        }) {
    context_.computerName = "Ann's MacBook (2)";
    context_.lastLoginAccount = "ann";
    context_.port = "--port=443";
    writeDetails("ann", {{"Server IP", "10.0.0.9"}, {"Account Type", true}});
    // Two rows lie under Office and one under Home, so the size shows whether the total was
    // limited to the computer's folder.
    makeRecordDatabase("ann", {{"\\\\Office\\a", 1024}, {"\\\\Office\\d\\b", 2048}, {"\\\\Home\\c", 4096}});
    dir_.write("state/users/ann/ZtsUserDetails.plist", "<plist/>");
  }
  std::string sessionFolder(const std::string& name) { return state("users/ann/SessionUpload/" + name); }
  void lastBackup(const std::string& name, const std::string& time, const PlistDict& counts) {
    dir_.write("state/users/ann/SessionUpload/" + name + "/BackupTime.txt", time);
    writePlist(sessionFolder(name) + "/FileCountInfo.plist", counts);
  }
  void officeEntry() {
    writePlist(state("MultiplePCState.plist"),
               {{"ann", PlistDict{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Office"}}}});
  }

  // The callback writes to members declared further down. That works because construction only
  // stores it, and it is first called from a test body, when they all exist.
  MachineDetailsUpload upload_;
  MachineDetailsUpload::Context context_;
  MachineDetailsUpload::UploadSettings settings_;
  velmor::SessionUploadDescription description_;
  std::string listed_;
  int uploads_ = 0;
};

TEST_F(MachineDetailsUploadTest, TheDetailsOfTheOfficeFolderGoToItsServerFolder) {
  officeEntry();
  // The counts mix strings and an integer, and both kinds must come out as plain text. opType is
  // not a count and must not appear in the document.
  lastBackup("Office", "2026-12-17 09:00:00",
             {{"FileCount", "10"}, {"SuccessCount", "8"}, {"FailureCount", 1}, {"AlreadyPresent", "1"}, {"opType", "Backup"}});
  context_.consoleUser = "annlocal";
  upload_.SystemInfoUpdate("ann", context_);
  // Only the Office rows count: 1024 + 2048 = 3072 bytes, shown as 3.08 KB. The figure fits 1000
  // bytes to the KB with the second decimal rounded up from 3.072.
  const std::string golden =
      "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>3.08 KB</QuotaSize> "
      "<LastBackup>2026-12-17 09:00:00</LastBackup> <FileCount>10</FileCount><SuccessCount>8</SuccessCount>"
      "<FailureCount>1</FailureCount><AlreadyPresent>1</AlreadyPresent></machinedetails>";
  EXPECT_EQ(testsupport::TempDir::read(sessionFolder("Office") + "/Office.xml"), golden);
  EXPECT_EQ(testsupport::TempDir::read(sessionFolder("Office") + "/SystemInfoUpdate.txt"), "/Office.xml");
  ASSERT_EQ(uploads_, 1);
  EXPECT_EQ(listed_, "/Office.xml");
  EXPECT_EQ(description_.serverPath, "/backup_restore_logs_do_not_delete/Office");
  EXPECT_EQ(testsupport::TempDir::read(description_.relativePath + "Office.xml"), golden);
  EXPECT_EQ(settings_.userName, "ann");
  EXPECT_EQ(settings_.password, "secret");
  EXPECT_EQ(settings_.server, "10.0.0.9");
  EXPECT_EQ(settings_.utilityPath, "/opt/zts");
  EXPECT_TRUE(settings_.isZTS);
  EXPECT_EQ(settings_.port, "--port=443");
  // The console user of the moment, whose password the upload carries, names the profile.
  EXPECT_EQ(settings_.profileName, "annlocal");
  // The last backup's files stay for the next update.
  EXPECT_TRUE(fs::exists(sessionFolder("Office") + "/BackupTime.txt"));
}

TEST_F(MachineDetailsUploadTest, WithoutAnEntryTheComputerNameNamesTheFolderAndValuesAreEscaped) {
  context_.computerName = "Studio_MAC";
  // The time text is copied as found, line break included, with only the markup characters
  // escaped. Counts missing from the file get no element, while a count of 0 is still written. The
  // size covers all three rows, 7168 bytes or 7.17 KB.
  lastBackup("Studio", "12/17/2026 09:00:00 AM <b> & more\n", {{"FileCount", "3"}, {"FailureCount", "0"}});
  upload_.SystemInfoUpdate("ann", context_);
  // The root's record form counts every row.
  EXPECT_EQ(testsupport::TempDir::read(sessionFolder("Studio") + "/Studio.xml"),
            "<?xml version=\"1.0\" encoding=\"utf-8\" ?> <machinedetails> <QuotaSize>7.17 KB</QuotaSize> "
            "<LastBackup>12/17/2026 09:00:00 AM &lt;b&gt; &amp; more\n</LastBackup> <FileCount>3</FileCount>"
            "<FailureCount>0</FailureCount></machinedetails>");
  EXPECT_EQ(description_.serverPath, "/backup_restore_logs_do_not_delete/Studio");
  // Without the storage-service details of the last-login account the scheduler's utility is used.
  fs::remove(state("users/ann/ZtsUserDetails.plist"));
  upload_.SystemInfoUpdate("ann", context_);
  EXPECT_EQ(settings_.utilityPath, "/opt/scheduler");
}

TEST_F(MachineDetailsUploadTest, NoLastBackupWritesNothingAndTheMarkerStopsOnlyTheUpload) {
  // No BackupTime.txt exists yet, so the update stops before it writes or uploads anything. The
  // folder name is Ann's MacBook (2) without quote, blank and bracketed number.
  upload_.SystemInfoUpdate("ann", context_);
  EXPECT_EQ(uploads_, 0);
  EXPECT_FALSE(fs::exists(sessionFolder("AnnsMacBook") + "/AnnsMacBook.xml"));

  lastBackup("AnnsMacBook", "now", {});
  dir_.write("state/InternalSupport", "");
  const std::string outside = dir_.write("outside.txt", "x");
  ::chmod(outside.c_str(), 0644);
  // The link and the wide open folder test the tightening of permissions: what lies in the session
  // folder must become private to its owner, but a link must not carry the change to its target.
  fs::create_symlink(outside, sessionFolder("AnnsMacBook") + "/link");
  ::chmod(sessionFolder("AnnsMacBook").c_str(), 0777);
  upload_.SystemInfoUpdate("ann", context_);
  EXPECT_EQ(uploads_, 0);
  EXPECT_TRUE(fs::exists(sessionFolder("AnnsMacBook") + "/AnnsMacBook.xml"));
  for (const auto& entry : fs::recursive_directory_iterator(state("users/ann/SessionUpload"))) {
    if (entry.is_symlink()) continue;
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    // The mask takes in the special bits as well as the permissions, so nothing beyond 0700 for
    // folders and 0600 for files may be left set.
    EXPECT_EQ(st.st_mode & 07777, entry.is_directory() ? 0700u : 0600u) << entry.path();
  }
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  // The link's target still has the mode it was given above.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace consoletest
