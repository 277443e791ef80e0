/*
 * Drives the upload of a checksum account from database rows to linked files or upload lists, with
 * the server's answers scripted to force each outcome. A test adds rows and calls run(); the
 * upload asks the check hook first about one file of a checksum and, when that content is held,
 * about linking the others. Content not held and files whose link is refused end in numbered list
 * files, which the tests read back from disk, while failed checks leave their checksums to be
 * fetched again. The last two tests need no database and match answer text to records directly.
 */
#include "daemon/legacy/LegacyChecksumUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "common/db/FileDatabaseChecksums.h"
#include "common/foundation/DKUtilityFormats.h"
#include "daemon/legacy/LegacyLinkAnswers.h"
#include "tests/common/db/FileDatabaseFixture.h"

namespace velmor::daemon {
namespace checksum_upload_test {

using Purpose = LegacyChecksumUpload::Purpose;
using Record = LegacyChecksumUpload::Record;
using testsupport::TempDir;

// A real file database of a checksum account; the dedup check is scripted per purpose: the server holds
// the content of the checksums in held_, and a link succeeds unless its file is in unlinkable_.
// A link check's answer line for a record as the utility echoes it: the seven fields, numbers zero-padded.
std::string linkAnswerLine(const Record& r, const std::string& status) {
  const auto padded = [](const std::string& digits) { return DKUtility::appendZeroesToString(digits).value_or(digits); };
  return "<item fname=\"" + r.filePath + "\" checksum=\"" + r.checksumValue + "\" mdt=\"" +
         padded(DKUtility::convertDateFormatToUnix(r.fileLmd)) + "\" fileSize=\"" + padded(std::to_string(r.fileSize)) +
         "\" fileSeekID=\"" + r.fileSeekId + "\" folderSeekID=\"" + r.folderSeekId + "\" fullPathSeekID=\"" +
         r.fullPathSeekId + "\" status=\"" + status + "\"/>";
}

// held_ and unlinkable_ are read without a lock while link checks may run side by side, so a test
// fills them before run() and leaves them alone until it returns. mutex_ guards the two size
// lists, which the hook writes.
class ChecksumUploadTest : public testsupport::FileDatabaseTest {
 protected:
  void SetUp() override {
    FileDatabaseTest::SetUp();
    makeRebuilt(1);
    LegacyUploadLists::Hooks h;
    h.listPath = [this](std::uint64_t n) { return dir_.file("list_" + std::to_string(n) + ".txt"); };
    // No engine is started, so a written list stays on disk for the test to read.
    h.fireEngine = [](int, const std::string&) {};
    lists_ = std::make_unique<LegacyUploadLists>(LegacyUploadLists::kUserTypeDedupChecksum, h);
  }

  // The page check goes by checksum and the link check by path, so content can be held while the
  // link of one of its files fails. With "aaa" in held_ and "/d/a2" in unlinkable_, a page record
  // of /d/a2 counts as held, but a link record of it goes to toUpload.
  LegacySyncChecks::Result answer(const std::vector<Record>& records, Purpose purpose) {
    LegacySyncChecks::Result result;
    result.ran = true;
    for (const Record& r : records) {
      const bool held = purpose == Purpose::pageCheck ? held_.count(r.checksumValue) > 0 : !unlinkable_.count(r.filePath);
      (held ? result.answer.held : result.answer.toUpload).push_back(r);
      if (purpose == Purpose::linkCheck) result.answerText += linkAnswerLine(r, held ? "SUCCESS" : "FAILURE") + "\n";
    }
    return result;
  }

  LegacyChecksumUpload::Hooks hooks() {
    LegacyChecksumUpload::Hooks h;
    h.check = [this](const std::vector<Record>& records, Purpose purpose, std::uint64_t) {
      {
        std::lock_guard lock(mutex_);
        (purpose == Purpose::pageCheck ? pageSizes_ : linkSizes_).push_back(records.size());
      }
      return answer(records, purpose);
    };
    return h;
  }

  // Joins the lines of list_0, list_1 and so on, stopping at the first number that has no file. A
  // last line without a line feed still counts: for "a", a line feed and "b", at moves from 0 to 2
  // after the first line and to 3, the end, after the second.
  std::vector<std::string> listed() const {
    std::vector<std::string> lines;
    for (int n = 0; TempDir::exists(dir_.file("list_" + std::to_string(n) + ".txt")); ++n) {
      const std::string text = TempDir::read(dir_.file("list_" + std::to_string(n) + ".txt"));
      for (std::size_t at = 0; at < text.size();) {
        const std::size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, (lf == std::string::npos ? text.size() : lf) - at));
        at = lf == std::string::npos ? text.size() : lf + 1;
      }
    }
    return lines;
  }
  int listFiles() const {
    int n = 0;
    while (TempDir::exists(dir_.file("list_" + std::to_string(n) + ".txt"))) ++n;
    return n;
  }
  // Each call builds a new upload over the same database and lists_, and the upload is gone when
  // the call returns. Hooks that capture locals of the test by reference therefore only have to
  // outlive this call.
  LegacyChecksumUpload::Outcome run(LegacyChecksumUpload::Hooks h) {
    LegacyChecksumUpload upload(*controller_, kProfile, "Online", *lists_, std::move(h));
    return upload.fetchChecksumsFromDBAndUploadFiles();
  }

  std::unique_ptr<LegacyUploadLists> lists_;
  std::set<std::string> held_;
  std::set<std::string> unlinkable_;
  std::mutex mutex_;
  std::vector<std::size_t> pageSizes_;
  std::vector<std::size_t> linkSizes_;
};

TEST_F(ChecksumUploadTest, ContentTheServerHoldsIsLinkedAndNothingIsListed) {
  held_ = {"aaa", "bbb"};
  addFiles({{"/d/a1", "aaa"}, {"/d/a2", "aaa"}, {"/d/a3", "aaa"}, {"/d/b1", "bbb"}});
  const auto out = run(hooks());
  EXPECT_TRUE(out.completed) << out.failure.value_or("");
  EXPECT_EQ(pageSizes_, std::vector<std::size_t>{2}) << "one file a checksum";
  EXPECT_EQ(linkSizes_, std::vector<std::size_t>{2}) << "the other files of a held checksum are linked";
  EXPECT_EQ(out.linkedFiles, 2u);
  EXPECT_EQ(listFiles(), 0);
  EXPECT_EQ(lists_->counters().inSync, 4u);
}

TEST_F(ChecksumUploadTest, MissingContentIsListedAndFailedLinksAreUploadedInstead) {
  held_ = {"aaa"};
  addFiles({{"/d/a1", "aaa"}, {"/d/a2", "aaa"}, {"/d/c1", "ccc"}});
  // Both paths refuse the link, so the result is the same whichever of them the page check picks.
  unlinkable_ = {"/d/a1", "/d/a2"};
  const auto out = run(hooks());
  EXPECT_TRUE(out.completed);
  const auto lines = listed();
  ASSERT_EQ(lines.size(), 2u);
  std::set<std::string> paths;
  for (const auto& line : lines) paths.insert(line.substr(0, line.find(':')));
  // One file of "aaa" was held (in sync), the other's link failed; "ccc" is not on the server.
  EXPECT_EQ(paths.count("/d/c1"), 1u);
  EXPECT_EQ(paths.size(), 2u);
  EXPECT_EQ(lists_->counters().inSync, 1u);
}

TEST_F(ChecksumUploadTest, LinksGoOutInBatchesOfAThousandSideBySide) {
  held_ = {"same"};
  std::vector<Row> rows;
  // The loop makes 2501 rows: one goes to the page check and 2500 are left to link, which gives
  // batches of 1000, 1000 and 500.
  for (int i = 0; i <= 2500; ++i) rows.push_back({"/big/f" + std::to_string(i), "same"});
  addFiles(rows);
  // Two full batches are in flight together: a run under one lock would never let the second start.
  std::condition_variable bothIn;
  int inFlight = 0;
  bool sawTwo = false;
  auto h = hooks();
  h.check = [&, base = h.check](const std::vector<Record>& records, Purpose purpose, std::uint64_t n) {
    if (purpose == Purpose::linkCheck && records.size() == LegacyChecksumUpload::kLinkBatch) {
      // This lock ends with the if block, before base runs. base locks mutex_ itself, and the
      // mutex is not recursive, so holding it any longer would deadlock.
      std::unique_lock lock(mutex_);
      ++inFlight;
      bothIn.notify_all();
      // Waiting releases mutex_, which lets the other full batch come in and raise inFlight to 2.
      // The last batch of 500 takes no part in the waiting.
      sawTwo = bothIn.wait_for(lock, std::chrono::seconds(60), [&] { return inFlight >= 2; }) || sawTwo;
    }
    return base(records, purpose, n);
  };
  const auto out = run(h);
  EXPECT_TRUE(out.completed);
  EXPECT_TRUE(sawTwo);
  std::vector<std::size_t> sizes = linkSizes_;
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 1000, 1000}));
  EXPECT_EQ(out.linkedFiles, 2500u);
}

TEST_F(ChecksumUploadTest, AThousandFailedLinksMakeOneListWrite) {
  held_ = {"same"};
  std::vector<Row> rows;
  for (int i = 0; i <= 1000; ++i) rows.push_back({"/big/f" + std::to_string(i), "same"});
  addFiles(rows);
  // Every path is refused because the test doesn't rely on which one the page check takes; that
  // check goes by checksum and ignores this set.
  for (int i = 0; i <= 1000; ++i) unlinkable_.insert("/big/f" + std::to_string(i));
  const auto out = run(hooks());
  EXPECT_TRUE(out.completed);
  EXPECT_EQ(listed().size(), 1000u);
  // The writer splits one write between the two engines.
  EXPECT_EQ(listFiles(), 2);
}

TEST_F(ChecksumUploadTest, FilesALinkRunsErrorFileNamesFailOnceAndAreCheckedAgain) {
  held_ = {"aaa"};
  addFiles({{"/d/a1", "aaa"}, {"/d/a2", "aaa"}, {"/d/a3", "aaa"}});
  auto h = hooks();
  h.check = [this](const std::vector<Record>& records, Purpose purpose, std::uint64_t) {
    auto result = answer(records, purpose);
    // Only link checks report errors here. /d/a2 is named twice and must count as one failed file;
    // the third line names no file but tells of the full quota.
    if (purpose == Purpose::linkCheck)
      result.errorFileText = "IOERROR [/d/a2]\nIOERROR [/d/a2]\nvdzts error: IOERROR [skipped-over limit]\n";
    return result;
  };
  std::vector<LegacyLinkErrors::Outcome> told;
  std::vector<std::string> traces;
  h.linkErrors = [&](const LegacyLinkErrors::Outcome& o) { told.push_back(o); };
  h.trace = [&](std::string_view t) { traces.emplace_back(t); };
  // The trace is expected to show this path where the error text says vdzts, so "vdzts error:
  // IOERROR" becomes "/u/tool error: IOERROR".
  h.linkErrorInput.utilityPath = "/u/tool";
  const auto out = run(h);
  EXPECT_TRUE(out.completed);
  EXPECT_EQ(out.failedFiles, 1u);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].quotaExceeded);
  EXPECT_TRUE(std::any_of(traces.begin(), traces.end(), [](const std::string& t) {
    return t.find("/u/tool error: IOERROR") != std::string::npos;
  }));
  // Status changes go to the database through a queue, so it is emptied before the fetch;
  // otherwise the fetch could still see the old state.
  drainWriteQueue();
  // The failed file brings its checksum back to the fetch even though every link was answered with
  // SUCCESS; the error file outweighs the answer.
  EXPECT_EQ(controller_->checksums().fetchCheckSumWithOffSet(0, kProfile, "Online"), std::vector<std::string>{"aaa"});
}

// The page check's error file is read as a link run's: its rejected key or full quota reach the run.
TEST_F(ChecksumUploadTest, APageChecksErrorFileTellsTheRunToo) {
  struct Case {
    const char* text;
    bool encryptionRejected;
    bool quotaExceeded;
  };
  const Case cases[] = {
      {"vdzts error: encryption verification failed\n", true, false},
      {"vdzts error: IOERROR [skipped-over limit]\n", false, true},
  };
  int file = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The cases share one database, so each brings a path and checksum of its own, /d/c1 with ccc1
    // and then /d/c2 with ccc2, that no earlier run has dealt with.
    addFiles({{"/d/c" + std::to_string(++file), "ccc" + std::to_string(file)}});
    auto h = hooks();
    h.check = [&](const std::vector<Record>& records, Purpose purpose, std::uint64_t) {
      auto result = answer(records, purpose);
      // held_ is empty in this test, so no content is held and no link check follows; the one
      // outcome reported must come from this text.
      if (purpose == Purpose::pageCheck) result.errorFileText = c.text;
      return result;
    };
    std::vector<LegacyLinkErrors::Outcome> told;
    h.linkErrors = [&](const LegacyLinkErrors::Outcome& o) { told.push_back(o); };
    run(h);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].encryptionRejected, c.encryptionRejected);
    EXPECT_EQ(told[0].quotaExceeded, c.quotaExceeded);
  }
}

TEST_F(ChecksumUploadTest, AFailedCheckEndsTheRunWithItsFilesFailedAndUncheckedAgain) {
  addFiles({{"/d/a1", "aaa"}, {"/d/b1", "bbb"}});
  auto h = hooks();
  // The result carries an error text but never sets ran, which makes it a check that did not take
  // place, not one that found nothing held.
  h.check = [](const std::vector<Record>&, Purpose, std::uint64_t) {
    LegacySyncChecks::Result failed;
    failed.standardError = "connection reset by peer";
    return failed;
  };
  const auto out = run(h);
  EXPECT_FALSE(out.completed);
  ASSERT_TRUE(out.failure);
  EXPECT_NE(out.failure->find("connection reset by peer"), std::string::npos);
  EXPECT_EQ(out.failedFiles, 2u);
  EXPECT_EQ(listFiles(), 0);
  drainWriteQueue();
  // Both checksums can be fetched again: the next run checks them.
  auto again = controller_->checksums().fetchCheckSumWithOffSet(0, kProfile, "Online");
  std::sort(again.begin(), again.end());
  EXPECT_EQ(again, (std::vector<std::string>{"aaa", "bbb"}));
}

TEST_F(ChecksumUploadTest, ALinkThatNeverEndsFailsTheRunAfterTheLimit) {
  held_ = {"aaa"};
  addFiles({{"/d/a1", "aaa"}, {"/d/a2", "aaa"}});
  std::mutex gate;
  std::condition_variable released;
  bool release = false;
  auto h = hooks();
  h.check = [&, base = h.check](const std::vector<Record>& records, Purpose purpose, std::uint64_t n) {
    // The page check has to pass, since a link check only starts once "aaa" is known to be held.
    if (purpose == Purpose::linkCheck) {
      std::unique_lock lock(gate);
      released.wait(lock, [&] { return release; });
    }
    return base(records, purpose, n);
  };
  LegacyChecksumUpload::Outcome out;
  {
    LegacyChecksumUpload upload(*controller_, kProfile, "Online", *lists_, h, std::chrono::milliseconds(1));
    out = upload.fetchChecksumsFromDBAndUploadFiles();
    std::lock_guard lock(gate);
    // The blocked check is let go while upload still exists. The lock ends before upload is
    // destroyed, so the check can take gate and return even if the destructor waits for it.
    release = true;
    released.notify_all();
  }
  EXPECT_FALSE(out.completed);
  ASSERT_TRUE(out.failure);
  EXPECT_NE(out.failure->find("did not end in time"), std::string::npos);
}

TEST(LegacyLinkAnswersTest, ALineCountsOnlyForTheRecordItMatchesOnAllSevenFields) {
  Record base;
  base.filePath = "/d/a:b$c.txt";
  base.checksumValue = "0123456789abcdef0123456789abcdef";
  base.fileLmd = "01-02-2024 10:00:00";
  base.fileSize = 1234;
  base.fileSeekId = "11";
  base.folderSeekId = "22";
  base.fullPathSeekId = "33";
  const std::vector<std::pair<std::string, std::function<void(Record&)>>> changes = {
      {"path", [](Record& r) { r.filePath += "x"; }},
      {"checksum", [](Record& r) { r.checksumValue[0] = 'f'; }},
      {"time", [](Record& r) { r.fileLmd = "01-02-2024 10:00:01"; }},
      {"size", [](Record& r) { r.fileSize += 1; }},
      {"file seek", [](Record& r) { r.fileSeekId = "12"; }},
      {"folder seek", [](Record& r) { r.folderSeekId = "23"; }},
      {"full-path seek", [](Record& r) { r.fullPathSeekId = "34"; }}};
  for (const auto& [field, change] : changes) {
    Record other = base;
    change(other);
    // The line names another file than the one sent: the sent file is uploaded, nothing is linked.
    const std::vector<Record> sent{base};
    const auto matched = LegacyLinkAnswers(sent).match(linkAnswerLine(other, "SUCCESS") + "\n");
    EXPECT_TRUE(matched.linked.empty()) << field;
    EXPECT_EQ(matched.toUpload, std::vector<std::size_t>{0}) << field;
  }
  Record second = base;
  second.filePath = "/d/second";
  Record third = base;
  third.filePath = "/d/third";
  // A repeated line counts once; a failed link is uploaded, as is a file no line answered.
  // The same record sent twice is answered once, for the first; the second is uploaded.
  const std::vector<Record> sent{base, second, third, base};
  const auto matched =
      LegacyLinkAnswers(sent).match(linkAnswerLine(base, "SUCCESS") + "\n" + linkAnswerLine(base, "SUCCESS") + "\n" +
                                    linkAnswerLine(second, "FAILURE") + "\n<item fname=\"/d/third\"/>\n");
  EXPECT_EQ(matched.linked, std::vector<std::size_t>{0});
  // Position 3 is the repeat of position 0. The line for /d/third lacks the other six fields, so
  // it answers nothing and position 2 is uploaded.
  EXPECT_EQ(matched.toUpload, (std::vector<std::size_t>{1, 2, 3}));
}

// Many records in one table: each line finds its own record, whatever the others.
TEST(LegacyLinkAnswersTest, EveryLineOfABatchFindsItsOwnRecord) {
  std::vector<Record> sent;
  std::string answer;
  for (int i = 0; i < 1000; ++i) {
    Record r;
    r.filePath = "/d/f" + std::to_string(i % 100);  // paths repeat; the other fields tell the records apart
    r.checksumValue = std::string(31, 'a') + std::to_string(i % 7);
    r.fileLmd = "01-02-2024 10:" + std::to_string(10 + i % 50) + ":00";
    r.fileSize = i;
    // The hundreds of i; together with the path's i % 100 they make each record unique, for
    // example 734 is /d/f34 with 7.
    r.fileSeekId = std::to_string(i / 100);
    r.folderSeekId = "1";
    r.fullPathSeekId = "2";
    sent.push_back(r);
  }
  // The lines come last record first, so a match by position in the text would fail. Records
  // divisible by 3 fail to link: 334 of the 1000, from 0 to 999.
  for (int i = 999; i >= 0; --i) answer += linkAnswerLine(sent[i], i % 3 ? "SUCCESS" : "FAILURE") + "\n";
  const auto matched = LegacyLinkAnswers(sent).match(answer);
  // Without this count, records that went missing from both lists would slip past the two loops.
  ASSERT_EQ(matched.linked.size() + matched.toUpload.size(), sent.size());
  for (const std::size_t at : matched.linked) EXPECT_NE(at % 3, 0u) << at;
  for (const std::size_t at : matched.toUpload) EXPECT_EQ(at % 3, 0u) << at;
}

}  // namespace checksum_upload_test
}  // namespace velmor::daemon
