#include "common/logging/Backup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/logging/LocalBackupRecorder.h"
#include "tests/common/logging/UploadFixture.h"

namespace {

using testsupport::StandInUtility;
using velmor::Backup;

// Keeps reported errors in the order they arrive, so tests can check the first, the last or the
// number of them. Runs hold a plain pointer to it; as a fixture member it outlives the runs
// created inside a test body.
class ErrorCollector : public velmor::StateUpdater {
 public:
  void errorOccuredDuringOperation(const std::string& error) override { errors.push_back(error); }
  std::vector<std::string> errors;
};

class BackupTest : public testsupport::UploadFixture {
 protected:
  BackupTest() {
    source_ = write("source/Mac/log/session.txt", "session text").substr(0, path("source").size());
    list_ = write("work/list.txt", "/Mac/log/session.txt");
    error_ = path("work/error.rtf");
  }

  // zts comes before ssl here but after it in initWith, so swapping the two at a call site
  // compiles and silently picks another kind of account.
  std::unique_ptr<Backup> makeRun(bool zts, bool ssl, bool defaultKey, std::string key, bool local,
                                  std::string serverPath = "/backup_restore_logs_do_not_delete/") {
    auto run = Backup::initWith(StandInUtility::program(), "JDoe", "pass word", "--port=443", "srv.example",
                                error_, source_, serverPath, ssl, zts, defaultKey, key, local);
    run->SetDelegate(&collector_);
    return run;
  }

  // The arguments with each secret path replaced by its option alone, so lists compare exactly.
  static std::vector<std::string> withoutSecretPaths(std::vector<std::string> arguments) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. The vector
    // is taken by value, so the recorded call keeps its real paths for secretPath:
    // --pvt-key=/x/key becomes --pvt-key= in the copy alone.
    for (auto& argument : arguments)
      for (const char* option : {"--password-file=", "--pvt-key="})
        if (argument.rfind(option, 0) == 0) argument = option;
    return arguments;
  }
  // Returns an empty string when the option is absent. A check that the path no longer exists
  // therefore means something only beside the list comparison, which shows that the option was
  // passed.
  static std::string secretPath(const std::vector<std::string>& arguments, const std::string& option) {
    for (const auto& argument : arguments)
      if (argument.rfind(option, 0) == 0) return argument.substr(option.size());
    return {};
  }

  std::string source_, list_, error_;
  ErrorCollector collector_;
};

TEST_F(BackupTest, OnlineRunWithoutEncodedKeyPassesNoPasswordAndHandsTheKeyOverAsAPrivateFile) {
  writeAccountKey("JDoe", "stored key", false);
  auto run = makeRun(true, false, false, "", false);
  ASSERT_EQ(run->BackupData(list_, ""), 0) << (collector_.errors.empty() ? "" : collector_.errors[0]);

  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  // The account name is lowered for the target, JDoe to jdoe, and the server path is appended
  // directly to ::home. --backup-log appears although no flag was set, so log upload is on unless
  // switched off.
  EXPECT_EQ(withoutSecretPaths(call->arguments),
            (std::vector<std::string>{"--backup-log", "--relative", "--timeout=90", "--port=443", "--pvt-key=",
                                      "--errlog-from=" + error_, "--proxy=", "--temp=" + path("work"),
                                      "--files-from=" + list_, source_,
                                      "jdoe@srv.example::home/backup_restore_logs_do_not_delete/"}));
  ASSERT_EQ(call->secrets.size(), 1u);
  EXPECT_EQ(call->secrets[0],
            "--pvt-key=mode:600 content:" + velmor::DKUtility::privateKeyEncodedStringForUser("JDoe").value());
  EXPECT_FALSE(exists(secretPath(call->arguments, "--pvt-key="))) << "the key file outlived the run";
  // The stored path is the server path followed by the list entry, which shows that --relative
  // keeps the folders below the source.
  EXPECT_EQ(read(utility_.stored("jdoe", "/backup_restore_logs_do_not_delete/Mac/log/session.txt")),
            "session text");
}

// Here the default key replaces --pvt-key: the run passes --encode and a password file instead.
// Nickname and device id come after the target, at the very end.
TEST_F(BackupTest, EncodedKeyAddsEncodeAndPasswordFileAndFlagsChooseLogOrThumbnail) {
  writeAccountKey("JDoe", "stored key", true);
  auto run = makeRun(true, false, true, "", false);
  run->setUploadLogFlag(false);
  run->setThumbnailUploadFlag(true);
  run->setNickName("Mac");
  run->setDeviceID("dev-1");
  ASSERT_EQ(run->BackupData(list_, ""), 0);

  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(withoutSecretPaths(call->arguments),
            (std::vector<std::string>{"--relative", "--timeout=90", "--encode", "--password-file=", "--port=443",
                                      "--errlog-from=" + error_, "--thumbnail", "--proxy=",
                                      "--temp=" + path("work"), "--files-from=" + list_, source_,
                                      "jdoe@srv.example::home/backup_restore_logs_do_not_delete/",
                                      "--nick-name=Mac", "--device-id=dev-1"}));
  ASSERT_EQ(call->secrets.size(), 1u);
  EXPECT_EQ(call->secrets[0], "--password-file=mode:600 content:pass word");
  // Command lines can be read by other processes, so the password may appear only inside the
  // private file.
  for (const auto& argument : call->arguments) EXPECT_EQ(argument.find("pass word"), std::string::npos);
  EXPECT_FALSE(exists(secretPath(call->arguments, "--password-file=")));
}

// The device path goes in as the second argument of BackupData and shapes only --portable-dest,
// which loses its last folder: .../Docs/Old gives .../Docs. The target still uses the server path
// from initWith. Since a key is given directly, no account key file is written.
TEST_F(BackupTest, LocalRunBuildsThePortableDestinationFromTheDevicePath) {
  const std::string device = path("Disk/jdoe/Mac/Users/jdoe/Docs/Old");
  auto run = Backup::initWith(StandInUtility::program(), "jdoe", "pw", "--port=443", "srv", error_, source_,
                              "/online/path", false, true, false, "given key", true);
  run->setNickName("Mac");
  ASSERT_EQ(run->BackupData(list_, device), 0);

  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(withoutSecretPaths(call->arguments),
            (std::vector<std::string>{"--encode", "--no-versions", "--def-local=0", "--password-file=",
                                      "--portable-dest=" + path("Disk/jdoe/Mac/Users/jdoe/Docs"), "--portable",
                                      "--no-relative", "--xml-output", "--enc-opt", "--add-progress",
                                      "--timeout=120", "--port=443", "--pvt-key=", "--temp=" + path("work"),
                                      "--files-from=" + list_, source_, "jdoe@srv::home/online/path"}));
  EXPECT_EQ(call->secrets,
            (std::vector<std::string>{"--password-file=mode:600 content:pw", "--pvt-key=mode:600 content:given key"}));
  EXPECT_EQ(run->TMpOriginPath(), "/Mac/Users/jdoe/Docs/Old");
}

// Both functions look for the user name as a whole path component and work from the first match;
// they are static, so no fixture is needed.
TEST(BackupPaths, PortableDestinationAndOriginMatchWholeComponents) {
  struct Case {
    std::string serverPath;
    std::optional<std::string> portable;
    std::optional<std::string> origin;
  };
  // In the first row the earlier jdoe counts, so the origin starts at /Mac, and the portable path
  // drops Old. A path ending at the user gets the name appended once more and has an empty origin.
  // With a single folder after the user nothing is dropped. jdoex is no match, so the last row
  // yields no value, which differs from the empty origin above.
  const std::vector<Case> cases = {
      {"/Volumes/Disk/jdoe/Mac/Users/jdoe/Docs/Old", "/Volumes/Disk/jdoe/Mac/Users/jdoe/Docs",
       "/Mac/Users/jdoe/Docs/Old"},
      {"/media/Disk/jdoe", "/media/Disk/jdoe/jdoe", ""},
      {"/media/jdoex/Disk/jdoe/Mac", "/media/jdoex/Disk/jdoe/Mac", "/Mac"},
      {"/media/jdoex/Disk", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Backup::portableDestination(c.serverPath, "jdoe"), c.portable) << c.serverPath;
    EXPECT_EQ(Backup::originPath(c.serverPath, "jdoe"), c.origin) << c.serverPath;
  }
}

// Stores what the parser reports instead of writing to a database; the running changes are kept in
// sequence because their order is checked.
class RecordingRecorder : public velmor::LocalBackupRecorder {
 public:
  void setMIsLocalBackupRunning(bool running) override { runningChanges.push_back(running); }
  void addBackedUpFile(const platform::PlistDict& record) override { records.push_back(record); }
  void stopDBOperation() override { stopped = true; }
  std::vector<bool> runningChanges;
  std::vector<platform::PlistDict> records;
  bool stopped = false;
};

TEST_F(BackupTest, LocalOutputIsRecordedUnderTheOriginalPathWithoutTheMachineFolder) {
  auto recorder = std::make_shared<RecordingRecorder>();
  // The provider is global and its lambda shares ownership of the recorder. It is reset after
  // parsing so that later tests do not reach this one.
  velmor::LocalBackupRecorder::setProvider([recorder](std::string_view) { return recorder; });
  auto run = makeRun(true, false, true, "", true, path("Disk/JDoe/Mac/Users/jdoe/Macintosh"));
  run->setNickName("");
  ASSERT_EQ(run->BackupData(list_, ""), 0);  // makes TMpOriginPath
  // The run itself may already have reported to the recorder; clearing here leaves only what the
  // explicit parse below adds.
  recorder->records.clear();
  recorder->runningChanges.clear();

  run->parseServerOutputAndUpdateDB(
      "header\n"
      "<item size=\"2000\" fname=\"a.txt\" rate_trf=\"1 KB\" mpc=\"Mac\" enc_name=\"e1\" folder_id=\"7\" file_ver=\"3\" />\n"
      "not a record\n"
      "<item size=\"500\" fname=\"b.txt\" rate_trf=\"2 KB\" mpc=\"Mac\" />\n");
  velmor::LocalBackupRecorder::setProvider({});

  ASSERT_EQ(recorder->records.size(), 2u);
  const auto& first = recorder->records[0];
  // The origin is /Mac/Users/jdoe/Macintosh. The leading folder equal to mpc is removed, while
  // Macintosh, which merely begins with the same letters, must stay.
  EXPECT_EQ(first.at("filename").stringValue(), "/Users/jdoe/Macintosh/a.txt");
  EXPECT_EQ(first.at("VersionNumber").stringValue(), "3");
  EXPECT_EQ(first.at("encFilename").stringValue(), "e1");
  EXPECT_EQ(first.at("totalFileCount").intValue(), 3);
  // The second item has no file_ver and falls back to version 1. Its total covers both items, 2000
  // + 500 = 2500.
  EXPECT_EQ(recorder->records[1].at("VersionNumber").stringValue(), "1");
  EXPECT_EQ(recorder->records[1].at("totalsize").stringValue(), velmor::DKUtility::formatedFileSizeAsString(2500));
  EXPECT_EQ(recorder->runningChanges, (std::vector<bool>{true, false}));
  EXPECT_TRUE(recorder->stopped);
}

TEST_F(BackupTest, OlderAccountRunsOnlyThroughTheTunnelWithThePasswordInTheChildAlone) {
  auto run = makeRun(false, true, false, "", false);
  ASSERT_EQ(run->BackupData(list_, ""), 0);
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  // With no tunnel port set, the run dials 873 on the loopback address. The -- ends the options,
  // so a source path can never be taken for one.
  EXPECT_EQ(call->arguments,
            (std::vector<std::string>{"--relative", "-z", "--compress", "-v", "-t", "--inplace",
                                      "--bwlimit=32765", "--timeout=900", "--port=873", "--progress",
                                      "--block-size=30720", "--files-from=" + list_, "--", source_,
                                      "jdoe@127.0.0.1::dunmeer/backup_restore_logs_do_not_delete/"}));
  EXPECT_EQ(call->environment, (std::vector<std::string>{"RSYNC_PASSWORD=pass word"}));
  // The variable may be set for the child only; in this process it would be inherited by every
  // program started later.
  EXPECT_EQ(std::getenv("RSYNC_PASSWORD"), nullptr);

  auto plain = makeRun(false, false, false, "", false);
  EXPECT_EQ(plain->BackupData(list_, ""), -1);
  EXPECT_EQ(collector_.errors.back(), Backup::kPlainRsyncRefused);
  EXPECT_EQ(utility_.callCount(), 1) << "the plain form must not start";

  // A run given its tunnel's local port dials that port.
  auto tunnelled = makeRun(false, true, false, "", false);
  tunnelled->setTunnelPort(43725);
  ASSERT_EQ(tunnelled->BackupData(list_, ""), 0);
  const auto second = utility_.call(2);
  ASSERT_TRUE(second);
  // Index 8 is the port's place in the full list compared above, counted from 0.
  EXPECT_EQ(second->arguments.at(8), "--port=43725");
}

// No account key is written here, so the run must stop with exactly one error and no started call.
TEST_F(BackupTest, MissingKeyFileFailsBeforeTheUtilityStarts) {
  auto run = makeRun(true, false, false, "", false);
  EXPECT_EQ(run->BackupData(list_, ""), -1);
  ASSERT_EQ(collector_.errors.size(), 1u);
  EXPECT_EQ(collector_.errors[0], Backup::kMissingPrivateKey);
  EXPECT_EQ(utility_.callCount(), 0);
}

TEST_F(BackupTest, OutcomeComesFromTheErrorFileAndTheExitStatusNotFromStandardError) {
  struct Case {
    std::string script;
    int result;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"error Quota exceeded\n", -1, "Quota exceeded"},
      {"exit 5\n", -1, "The storage utility ended with status 5"},
      {"stderr a warning only\n", 0, ""},
  };
  writeAccountKey("JDoe", "stored key", false);
  for (const auto& c : cases) {
    utility_.setScript(c.script);
    collector_.errors.clear();
    auto run = makeRun(true, false, true, "", false);
    EXPECT_EQ(run->BackupData(list_, ""), c.result) << c.script;
    EXPECT_EQ(collector_.errors.empty() ? "" : collector_.errors[0], c.error) << c.script;
    // The error file decides the result, so one case's text must not be there when the next case
    // starts.
    std::remove(error_.c_str());
  }
}

TEST_F(BackupTest, SecretFoldersOfEndedProcessesAreSwept) {
  // The folder name carries a number larger than the process ids Linux and macOS give out, so no
  // living process can own it. It lies beside the error file, where a run also keeps its temporary
  // files.
  write("work/.velmor-secrets-999999999-0/password", "old secret");
  auto run = makeRun(true, false, true, "", false);
  ASSERT_EQ(run->BackupData(list_, ""), 0);
  EXPECT_FALSE(exists(path("work/.velmor-secrets-999999999-0")));
}

}  // namespace
