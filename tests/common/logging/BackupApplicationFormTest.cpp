#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "common/foundation/LoginSecrets.h"
#include "common/foundation/StringExtensions.h"
#include "common/logging/Backup.h"
#include "platform/Keychain.h"
#include "tests/common/logging/UploadFixture.h"

namespace {

namespace fs = std::filesystem;
using testsupport::StandInUtility;
using velmor::Backup;

class BackupApplicationFormTest : public testsupport::UploadFixture {
 protected:
  BackupApplicationFormTest() {
    // write returns the path of the new file; cutting it to the length of path("source") leaves
    // the folder, so .../source/Mac/log/session.txt becomes .../source. The list entry below
    // repeats the part cut off and so names the file relative to that root.
    source_ = write("source/Mac/log/session.txt", "session text").substr(0, path("source").size());
    list_ = write("work/list.txt", "/Mac/log/session.txt");
    error_ = path("work/error.rtf");
    fs::create_directories(path("home"));
    // The lookup ignores its argument and answers with the test's home folder. It captures this,
    // so the keychain must not be used after the fixture is gone.
    secrets_ = std::make_shared<velmor::LoginSecrets>(std::make_shared<platform::Keychain>(
        [this](std::string_view) { return std::optional<std::string>(path("home")); }));
  }

  // The key argument is std::nullopt, so with defaultKey false the run has to find a key in the
  // keychain or the older key file. This helper takes zts before ssl, while initWith wants ssl
  // first.
  std::unique_ptr<Backup> makeRun(bool zts, bool local, bool defaultKey, bool ssl = false) {
    auto run = Backup::initWith(StandInUtility::program(), "JDoe", "pass word", "--port=443", "srv.example", error_,
                                source_, local ? path("Disk") : "/logs/", ssl, zts, defaultKey, std::nullopt, local,
                                Backup::Form::application);
    run->setLoginSecrets(secrets_, local_);
    return run;
  }

  // The arguments as short words: run files, secrets and paths by their role.
  std::string words(const std::vector<std::string>& arguments) const {
    std::string out;
    for (const std::string& a : arguments) {
      std::string w = a;
      // Prefixes keep their equals sign so that --e= does not catch --encode or --enc-opt. The
      // port needs an exact match: --port=443 shrinks to port, but --port=873 stays visible as
      // port=873. A lone -- survives the stripping of dashes, since the older list has to show it.
      for (const auto& [prefix, word] : std::vector<std::pair<std::string, std::string>>{
               {"--password-file=", "pw"}, {"--pvt-key=", "key"}, {"--o=", "o"}, {"--e=", "e"},
               {"--temp=", "temp"}, {"--files-from=", "files"}, {"--portable-dest=", "dest"}, {"--proxy=", "proxy"}})
        if (a.starts_with(prefix)) w = word;
      if (a == "--port=443") w = "port";
      if (a == source_) w = "src";
      if (a.find("::") != std::string::npos) w = "target";
      if (w.starts_with("--") && w != "--") w = w.substr(2);
      out += (out.empty() ? "" : " ") + w;
    }
    return out;
  }

  // The items belong to a real user: the one running the test.
  const std::string local_ = ::getpwuid(::getuid())->pw_name;
  std::string source_, list_, error_;
  std::shared_ptr<velmor::LoginSecrets> secrets_;
};

// Sixteen cases: online and local, default key and own key, four modes each. The local lists all
// open with the same five words, and the word key appears just where defaultKey is false.
TEST_F(BackupApplicationFormTest, OptionListsPerAccountKindKeyAndUploadKind) {
  { const auto ec = secrets_->store(local_, "JDoe", velmor::LoginSecrets::kPrivateKeyFile, "keychain key"); ASSERT_FALSE(ec) << ec.message(); }
  enum Mode { logOff, thumbnailsOff, metadata, timeMachine };
  const struct {
    bool local;
    bool defaultKey;
    Mode mode;
    const char* expected;
  } cases[] = {
      {false, true, logOff, "relative add-progress timeout=120 encode port pw o e thumbnail proxy temp files src target"},
      {false, true, thumbnailsOff,
       "backup-log relative add-progress timeout=120 encode port pw o e proxy temp files src target"},
      {false, true, metadata, "attrib-ornt2 timeout=120 encode port pw o e proxy temp files target"},
      {false, true, timeMachine, "timeout=120 encode port pw o e proxy temp files target"},
      {false, false, logOff,
       "relative add-progress timeout=120 encode port key pw o e thumbnail proxy temp files src target"},
      {false, false, thumbnailsOff,
       "backup-log relative add-progress timeout=120 encode port key pw o e proxy temp files src target"},
      {false, false, metadata, "attrib-ornt2 timeout=120 encode port key pw o e proxy temp files target"},
      {false, false, timeMachine, "timeout=120 encode port key pw o e proxy temp files target"},
      {true, true, logOff,
       "encode no-versions dest portable enc-opt relative add-progress timeout=120 port pw o e thumbnail proxy temp "
       "files src target"},
      {true, true, thumbnailsOff,
       "encode no-versions dest portable enc-opt backup-log relative add-progress timeout=120 port pw o e proxy temp "
       "files src target"},
      {true, true, metadata,
       "encode no-versions dest portable enc-opt attrib-ornt2 timeout=120 port pw o e proxy temp files target"},
      {true, true, timeMachine, "encode no-versions dest portable enc-opt timeout=120 port pw o e proxy temp files target"},
      {true, false, logOff,
       "encode no-versions dest portable enc-opt relative add-progress timeout=120 port key pw o e thumbnail proxy "
       "temp files src target"},
      {true, false, thumbnailsOff,
       "encode no-versions dest portable enc-opt backup-log relative add-progress timeout=120 port key pw o e proxy "
       "temp files src target"},
      {true, false, metadata,
       "encode no-versions dest portable enc-opt attrib-ornt2 timeout=120 port key pw o e proxy temp files target"},
      {true, false, timeMachine,
       "encode no-versions dest portable enc-opt timeout=120 port key pw o e proxy temp files target"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto run = makeRun(true, c.local, c.defaultKey);
    run->setUploadLogFlag(c.mode == thumbnailsOff);
    run->setThumbnailUploadFlag(c.mode == logOff);
    // Time Machine mode sets this flag and the next one together; the expected list then lacks
    // attrib-ornt2, so the second flag must win over the first. Both of these modes also drop src.
    run->setshouldUpdateIMD(c.mode == metadata || c.mode == timeMachine);
    run->setTimeMachineBackup(c.mode == timeMachine);
    run->BackupData(list_, "");
    const auto call = utility_.call(++number);
    ASSERT_TRUE(call);
    EXPECT_EQ(words(call->arguments), c.expected);
    // Recorded secrets do not follow argument order here: key stands before pw in the words, yet
    // its entry is expected last.
    if (!c.defaultKey) {
      EXPECT_EQ(call->secrets.back(), "--pvt-key=mode:600 content:keychain key");
    }
  }
  // An older account goes only through the tunnel, to the user at its local end.
  auto older = makeRun(false, false, true, true);
  ASSERT_EQ(older->BackupData(list_, ""), 0);
  const auto call = utility_.call(++number);
  ASSERT_TRUE(call);
  EXPECT_EQ(words(call->arguments),
            "relative -z compress -v -t inplace bwlimit=32765 timeout=900 port=873 errlog-from=" + error_ +
                " progress block-size=30720 files -- src target");
  EXPECT_EQ(call->arguments.back(), "jdoe@127.0.0.1::dunmeer/logs/");
  // With neither zts nor ssl the run is refused, and the call count stays at 17: the sixteen cases
  // and the tunnelled run.
  EXPECT_EQ(makeRun(false, false, true, false)->BackupData(list_, ""), -1);
  EXPECT_EQ(utility_.callCount(), number) << "the plain form must not start";
}

TEST_F(BackupApplicationFormTest, SuccessIsExitStatusZeroAndAnEmptyErrorFileAndNothingStaysBehind) {
  const struct {
    const char* script;
    int result;
  } cases[] = {{"", 0}, {"error Quota exceeded\n", -1}, {"exit 3\n", -1}, {"stderr a warning only\n", 0}};
  // Both conditions are needed for 0: text in the error file fails a run that exits normally, and
  // a nonzero status fails one that left no text. Standard error decides nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    utility_.setScript(c.script);
    auto run = makeRun(true, false, true);
    EXPECT_EQ(run->BackupData(list_, ""), c.result);
    EXPECT_TRUE(run->outFilePath().empty());
    // error_ lies in this folder too, so the run must remove its error file as well as its
    // secrets, even after a failure.
    for (const auto& entry : fs::directory_iterator(path("work"))) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "list.txt") << name << " outlived the run";
    }
  }
}

TEST_F(BackupApplicationFormTest, ASecondRunWhileOneGoesAnswersAtOnceAndLeavesTheFirstAlone) {
  utility_.setScript("slow 1500\n");
  auto run = makeRun(true, false, true);
  std::atomic<int> first{1};
  std::thread going([&] { first = run->BackupData(list_, ""); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waiting for the recorded call proves that the first run is under way; without it the second
  // BackupData could get in first. The deadline keeps a run that never starts from hanging the
  // test.
  while (utility_.callCount() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(utility_.callCount(), 1);
  EXPECT_EQ(run->BackupData(list_, ""), -1);
  going.join();
  EXPECT_EQ(first.load(), 0) << "the second call must not disturb the first run's files";
  EXPECT_EQ(utility_.callCount(), 1);
  // The script may change only after the join, when the first run no longer depends on it.
  utility_.setScript("");
  EXPECT_EQ(run->BackupData(list_, ""), 0) << "the object runs again once the first run is over";
}

TEST_F(BackupApplicationFormTest, TheOwnKeyComesFromTheKeychainAndTheOlderKeyFileOnlyWithoutAnItem) {
  const std::string older = write("root/JDoe/DKKey.txt", velmor::encryptedString("older key"));
  auto run = makeRun(true, false, false);
  run->BackupData(list_, "");
  ASSERT_TRUE(utility_.call(1));
  EXPECT_EQ(utility_.call(1)->secrets.back(), "--pvt-key=mode:600 content:older key");

  { const auto ec = secrets_->store(local_, "JDoe", velmor::LoginSecrets::kPrivateKeyFile, "keychain key"); ASSERT_FALSE(ec) << ec.message(); }
  // The older file is still there, so this shows the keychain item taking precedence and not
  // merely filling a gap.
  makeRun(true, false, false)->BackupData(list_, "");
  ASSERT_TRUE(utility_.call(2));
  EXPECT_EQ(utility_.call(2)->secrets.back(), "--pvt-key=mode:600 content:keychain key");
  EXPECT_EQ(read(older), velmor::encryptedString("older key")) << "the older file is only read";

  fs::remove(older);
  // remove returns an error code, so false means the item is gone. With the file deleted too,
  // neither source is left.
  ASSERT_FALSE(secrets_->remove(local_, "JDoe", velmor::LoginSecrets::kPrivateKeyFile));
  EXPECT_EQ(makeRun(true, false, false)->BackupData(list_, ""), -1);
  EXPECT_EQ(utility_.callCount(), 2) << "no key, no run";
}

TEST_F(BackupApplicationFormTest, ListFilesGoBesideTheErrorFileNeverIntoTheSource) {
  auto run = makeRun(true, false, true);
  const auto first = run->ListInFile({"/Mac/a.txt", "/Mac/b c.txt"});
  const auto second = run->ListInFile({"/Mac/d.txt"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, path("work/Backup_0"));
  EXPECT_EQ(*second, path("work/Backup_1"));
  EXPECT_EQ(read(*first), "/Mac/a.txt\n/Mac/b c.txt\n");
  // The list holds one path per line, so a path with a line break would read as two entries. It is
  // refused with an empty result.
  EXPECT_FALSE(run->ListInFile({"/Mac/two\nlines"}));
  for (const auto& entry : fs::recursive_directory_iterator(source_))
    EXPECT_EQ(entry.path().filename().string().find("Backup_"), std::string::npos) << entry.path();
}

}  // namespace
