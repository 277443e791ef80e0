/*
 * Runs blocks of error text through ErrorTextClassifier, with its engine options, its universal
 * ones or both, and compares the records that come out, their order included. The classifier
 * reports through an ErrorClassificationSink; RecordingSink keeps what it is given and answers
 * questions about folders, file sizes and the session time from fixed data. One table holds texts
 * with their expected records and so settles which text wins when several match. The other tests
 * cover traces, the stop flag, the record a classifier keeps between blocks, and the universal
 * controller, which returns that record and passes reports to its delegate.
 */
#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "common/apphelpers/ErrorTextClassifier.h"
#include "common/apphelpers/VelmorUniversalErrorParserController.h"

using velmor::ErrorClassificationOptions;
using velmor::ErrorClassificationSink;
using velmor::ErrorTextClassifier;
using velmor::ErrorTextContext;
using velmor::OperationFailureType;
using velmor::VelmorOperationErrorDataModel;
using velmor::VelmorUniversalErrorParserController;
using velmor::VelmorUniversalErrorParserProtocol;

namespace classification_test {

using Type = OperationFailureType;

// What a test sees of a delivered record.
struct Model {
  Type type;
  // Critical rows have codes from 1001 to 1011, and two reasons can share one: a cancelled and an
  // expired account are both 1001. Network and retry reports have 0.
  std::int64_t code;
  std::string description;
  std::string file;
  bool operator==(const Model&) const = default;
};

// GoogleTest finds this operator through the namespace of Model and uses it in failure messages;
// the cast prints the type as its number.
std::ostream& operator<<(std::ostream& out, const Model& m) {
  return out << "{type " << static_cast<int>(m.type) << ", code " << m.code << ", \"" << m.description
             << "\", \"" << m.file << "\"}";
}

// Copies the four values out at once, so a recorded report does not change when the classifier
// goes on to use its record again.
Model seen(const VelmorOperationErrorDataModel& m) {
  return {m.FailureType(), m.errorCode(), m.errorDescription(), m.errorFileName()};
}

// The session time the sink reports, and as it appears in descriptions.
constexpr const char* kTime = "05/06/2024 10:11:12 am";
// The marker is in upper case here and in lower case in kTime, so expecting T also checks that it
// gets converted. If one of the two changes, the other has to follow.
const std::string T = "05/06/2024 10:11:12 AM";

// Covers both directions of the sink: deliver, trace and operationNotPermittedSeen record, while
// the three queries answer from folders, sizes and kTime. An expected result that depends on a
// path existing needs an entry here, not a real file.
class RecordingSink : public ErrorClassificationSink {
 public:
  void deliver(const VelmorOperationErrorDataModel& model) override { models.push_back(seen(model)); }
  void trace(std::string_view line) override { traces.emplace_back(line); }
  void operationNotPermittedSeen() override { ++notPermitted; }
  bool isExistingDirectory(const std::string& path) override { return folders.count(path) > 0; }
  std::optional<std::uint64_t> fileSizeOnDisk(const std::string& path) override {
    const auto it = sizes.find(path);
    return it == sizes.end() ? std::nullopt : std::optional<std::uint64_t>(it->second);
  }
  std::string sessionLogTime() override { return kTime; }

  std::vector<Model> models;
  std::vector<std::string> traces;
  int notPermitted = 0;
  // Separates the two rows with too long names: /Users/a/longname gets a report with its path,
  // while this existing folder gets none and the whole text becomes a plain failure.
  std::set<std::string> folders = {"/Users/a/longdir"};
  // Expected as 4.33 GB. In units of 10^9 bytes this is 4.321, which rounding to the nearest
  // hundredth would make 4.32, so the row also settles that the size is rounded up.
  std::map<std::string, std::uint64_t> sizes = {{"/media/usb/big.iso", 4'321'000'000ULL}};
};

// Names the options a row is run with. A row marked both asserts the same records from the two;
// where they disagree, the text has a row for each, as with the data timeout, which the universal
// parser retries and the engine reports as a failure.
enum class Parser { engine, universal, both };

// One text with its context and the records expected for it, in order. An empty models list is a
// real expectation: the text must give no report at all, as with the summary of untransferred
// files on its own.
struct Case {
  const char* name;
  std::string text;
  Parser parser;
  // In these rows it changes the engine's results alone: "unexpected end of stream" is retryable
  // for it after exit 1 and a failure after exit 0, while the universal parser reports a failure
  // even after exit 1. Text that is empty once trimmed gives nothing despite a nonzero exit.
  int exitStatus;
  // Turns the report on a missing file from a skip into a failure; code, description and file name
  // stay the same.
  bool special;
  // In this table it changes one result: for a non-regular file the engine keeps the quotes around
  // the path with kStorage and drops them with kDedup. The universal parser drops them with
  // kStorage too.
  int accountType;
  std::vector<Model> models;
};

constexpr int kStorage = 0;
constexpr int kDedup = 2;

// Delivered ahead of the deciding record in some blocks: "unexpected end of stream" gives this
// first, then the failure or retry. A record of type none is therefore not necessarily the last
// word on a block.
const Model kEmptyReport{Type::none, 0, "", ""};

// Among critical texts the classifier's own order counts, not the position in the text: in
// "account has been blocked: password mismatch" the later words win, with code 1005. A critical
// match also silences lines before it, so the IOERROR line that precedes a password mismatch gets
// no record.
std::vector<Case> classificationCases() {
  // The quota row contains "some files could not be transferred", the words that elsewhere mark
  // the summary to be cut off. It still gives 1009, so critical texts have to be looked for before
  // the cut.
  const std::string quota = "Reason: Quota exceeded. For further backups, upgrade your account.";
  const std::string fat =
      " Description: The destination drive format is of FAT32, so it can backup files only up to 4 GB in "
      "size.";
  const std::string missingIo = "IOERROR [/Users/a/gone.txt], : No such file or directory";
  const std::string missingModelText =
      "Error Info: [" + T + "] [/Users/a/gone.txt] Reason: File / Folder does not exist";
  // With exit 0 this gives two records, failure 1012 and then the whole text as a failure of code
  // 0; after a nonzero exit the engine stops at the first.
  const std::string kept = "/Users/a/f.txt failed verification -- update retained (will try again)";
  // Follows the pattern of the kept update, but its first record has type none and code 0, so a
  // discarded update does not raise 1012.
  const std::string discarded = "/Users/a/f.txt failed verification -- update discarded";
  // "vdzts error" does not settle a retry by itself: beside "mkstemp failed" it gives one failure
  // with the whole text, beside "connection refused" a retryable record with an empty description.
  // Two listed lines in one block give two records, each with its own path.
  return {
      // Critical rows: the first matching row wins, letter case is ignored, nothing else is reported.
      {"cancelled",
       "vdzts error: account has been cancelled",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1001, "Reason: Account has been cancelled.", ""}}},
      {"invalid device",
       "Invalid device id",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1007, "Reason: Failed to get the device information.", ""}}},
      {"device information",
       "failed to get the device information",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1007, "Reason: Failed to get the device information.", ""}}},
      {"expired in capitals",
       "ACCOUNT HAS BEEN EXPIRED",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1001, "Reason: Account has been expired.", ""}}},
      {"password mismatch among other lines",
       "IOERROR [/Users/a/f.txt], : Input/output error\nvdzts error: password mismatch\nconnection refused",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1005, "Reason: Password mismatch.", ""}}},
      {"password mismatch wins over blocked",
       "account has been blocked: password mismatch",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1005, "Reason: Password mismatch.", ""}}},
      {"encryption",
       "encryption verification failed",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1008, "Reason: Encryption verification failed.", ""}}},
      {"quota",
       "vdzts error: some files could not be transferred due to quota over limit",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1009, quota, ""}}},
      {"skipped over limit",
       "/a skipped-over limit",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1009, quota, ""}}},
      {"maintenance",
       "account is under maintenance",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1004, "Reason: Account is under maintenance.", ""}}},
      {"blocked",
       "account has been blocked",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1006, "Reason: Account has been blocked.", ""}}},
      {"no space",
       "write failed: No space left on device (28)",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1010, "Reason: Not enough free space on device.", ""}}},
      {"not enough space",
       "not enough free space on device",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1010, "Reason: Not enough free space on device.", ""}}},
      {"unauthorized",
       "unauthorized user",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1011, "Reason: Unexpected error.", ""}}},
      {"protocol",
       "protocol version mismatch",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::critical, 1003, "Reason: Protocol version mismatch.", ""}}},

      // The summary of untransferred files cuts the text; alone it gives nothing.
      {"text before the summary is classified",
       "IOERROR [/Users/a/f.txt], : Input/output error\nvdzts error: some files could not be transferred "
       "(code 23)",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/f.txt Reason: Input/output error",
         "/Users/a/f.txt"}}},
      {"summary alone",
       "vdzts error: some files could not be transferred (code 23) at main.c(1207)",
       Parser::both,
       1,
       false,
       kStorage,
       {}},
      {"empty after trimming line ends", "\r\n\n\r", Parser::both, 1, false, kStorage, {}},

      // Network texts.
      {"unreachable",
       "connect: Network is unreachable (101)",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::retryable, 0, "Reason: Network is unreachable", ""}}},
      {"down in capitals",
       "NETWORK IS DOWN",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::retryable, 0, "Reason: Network is down", ""}}},
      {"timed out",
       "recv: operation timed out",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::retryable, 0, "Reason: Operation timed out", ""}}},
      {"io timeout keeps an empty description",
       "io timeout after 60 seconds -- exiting",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::retryable, 0, "", ""}}},

      // Retry texts.
      {"vdzts error with connection refused",
       "vdzts error: connect to server: connection refused",
       Parser::both,
       0,
       false,
       kStorage,
       {kEmptyReport, {Type::retryable, 0, "", ""}}},
      {"retry text beside a failure text is a failure",
       "vdzts error: mkstemp failed",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "vdzts error: mkstemp failed", ""}}},
      {"data timeout retries for the universal parser",
       "vdzts: timeout in data send/receive",
       Parser::universal,
       0,
       false,
       kStorage,
       {kEmptyReport, {Type::retryable, 0, "", ""}}},
      {"data timeout is a failure for the engine",
       "vdzts: timeout in data send/receive",
       Parser::engine,
       0,
       false,
       kStorage,
       {kEmptyReport, {Type::failure, 0, "vdzts: timeout in data send/receive", ""}}},

      // A nonzero exit status.
      {"nonzero exit retries the engine",
       "unexpected end of stream",
       Parser::engine,
       1,
       false,
       kStorage,
       {kEmptyReport, {Type::retryable, 0, "", ""}}},
      {"nonzero exit means nothing to the universal parser",
       "unexpected end of stream",
       Parser::universal,
       1,
       false,
       kStorage,
       {kEmptyReport, {Type::failure, 0, "unexpected end of stream", ""}}},
      {"exit 0 is a failure for the engine too",
       "unexpected end of stream",
       Parser::engine,
       0,
       false,
       kStorage,
       {kEmptyReport, {Type::failure, 0, "unexpected end of stream", ""}}},

      // Listed lines.
      {"IOERROR line",
       "IOERROR [/Users/a/f.txt], : Input/output error",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/f.txt Reason: Input/output error",
         "/Users/a/f.txt"}}},
      {"SFERROR line with brackets",
       "SFERROR [/Users/a/g.txt], : Stale file handle",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/g.txt Reason: Stale file handle",
         "/Users/a/g.txt"}}},
      {"SFERROR line without brackets",
       "SFERROR/Users/a/g.txt, :Reason: gone",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/g.txt Reason: gone", "/Users/a/g.txt"}}},
      {"two errors, two records",
       "IOERROR [/Users/a/1], : Input/output error\nIOERROR [/Users/a/2], : Input/output error",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/1 Reason: Input/output error", "/Users/a/1"},
        {Type::failure, 0, "Error Info: [" + T + "] /Users/a/2 Reason: Input/output error", "/Users/a/2"}}},
      {"FAT write with the file's size",
       "error in file write for [/media/usb/big.iso] (File too large)",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0,
         "[Error] [" + T + "] File: /media/usb/big.iso, Reason:error in file write   File size: 4.33 GB" +
             fat,
         "/media/usb/big.iso"}}},
      {"missing file, special failures off",
       missingIo,
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::skip, 3001, missingModelText, "[/Users/a/gone.txt]"}}},
      {"missing file, special failures on",
       missingIo,
       Parser::both,
       0,
       true,
       kStorage,
       {{Type::failure, 3001, missingModelText, "[/Users/a/gone.txt]"}}},
      {"path not found",
       "IOERROR [/Users/a/x], : Path not Found",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::skip, 3002, "Error Info: [" + T + "] /Users/a/x Reason: Path not Found", "/Users/a/x"}}},
      {"too long name",
       "IOERROR [/Users/a/longname], : File name too long",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] [/Users/a/longname] Reason: file name too long",
         "[/Users/a/longname]"}}},
      {"too long name of an existing folder is passed over",
       "IOERROR [/Users/a/longdir], : File name too long",
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "IOERROR [/Users/a/longdir], : File name too long", ""}}},
      {"non-regular file of a storage-service account (engine)",
       "skipping non-regular file \"/Users/a/fifo\"",
       Parser::engine,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] \"/Users/a/fifo\" Reason: skipping non-regular file",
         "\"/Users/a/fifo\""}}},
      {"non-regular file of a dedup account (engine)",
       "skipping non-regular file \"/Users/a/fifo\"",
       Parser::engine,
       0,
       false,
       kDedup,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/fifo Reason: skipping non-regular file",
         "/Users/a/fifo"}}},
      {"non-regular file (universal)",
       "skipping non-regular file \"/Users/a/fifo\"",
       Parser::universal,
       0,
       false,
       kStorage,
       {{Type::failure, 0, "Error Info: [" + T + "] /Users/a/fifo Reason: skipping non-regular file",
         "/Users/a/fifo"}}},
      {"same name as a folder is known and reported nowhere",
       "vdzts:(Directory) A file name with the same directory name already exists",
       Parser::both,
       0,
       false,
       kStorage,
       {}},
      {"permission denied is known with its description",
       "open \"/Users/a/p\": Permission denied (13)",
       Parser::both,
       1,
       false,
       kStorage,
       {{Type::none, 0, "Reason: permission denied", ""}}},

      // A kept update that failed verification.
      {"kept update, utility still running",
       kept,
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::failure, 1012, "Reason: update retained", ""}, {Type::failure, 0, kept, ""}}},
      {"kept update after a nonzero exit",
       kept,
       Parser::engine,
       1,
       false,
       kStorage,
       {{Type::failure, 1012, "Reason: update retained", ""}}},
      {"other verification failure",
       discarded,
       Parser::both,
       0,
       false,
       kStorage,
       {{Type::none, 0, "Reason: update retained", ""}, {Type::failure, 0, discarded, ""}}},
      {"other verification failure after a nonzero exit",
       discarded,
       Parser::engine,
       1,
       false,
       kStorage,
       {{Type::none, 0, "Reason: update retained", ""}}},
  };
}

// The classifier and the sink are new for each run, because the classifier's block record keeps
// its type between calls and one row could influence the next.
void runCase(const Case& c, bool engine) {
  ErrorTextClassifier classifier(engine ? ErrorClassificationOptions::engine()
                                        : ErrorClassificationOptions::universal());
  RecordingSink sink;
  ErrorTextContext context;
  context.exitStatus = c.exitStatus;
  context.notifySpecialFailureState = c.special;
  context.accountType = c.accountType;
  context.operationName = "OnlineBackup";
  classifier.classify(c.text, context, sink);
  EXPECT_EQ(sink.models, c.models) << c.name << (engine ? " (engine)" : " (universal)");
}

TEST(ErrorClassificationTest, TableOfTexts) {
  for (const Case& c : classificationCases()) {
    if (c.parser != Parser::universal) runCase(c, true);
    if (c.parser != Parser::engine) runCase(c, false);
  }
}

TEST(ErrorClassificationTest, EngineTracesAndCountsUniversalDoesNeither) {
  // The expected lines are the engine's. Critical, network, retry and plain failure traces start
  // with the operation name in brackets; the two about parsing do not. The line end of the third
  // text is gone from its trace, so trimming happens before tracing.
  const struct {
    std::string text;
    int exitStatus;
    std::vector<std::string> traces;
  } cases[] = {
      {"account has been blocked", 0, {"[LocalRestore] Found critical error , exit"}},
      {"Network is down", 0, {"[LocalRestore] Found network error , retry"}},
      {"vdzts error: connection refused\n",
       0,
       {"[LocalRestore] Found  error: vdzts error: connection refused , retry"}},
      {"odd", 0, {"[LocalRestore] Failure Case error: odd "}},
      {"open: file name too long",
       0,
       {"File parsing failure for: open: file name too long  so trying special parsing"}},
      {"rm: No such file or directory", 0, {"File parsing failure for: rm: No such file or directory "}},
  };
  for (const auto& c : cases) {
    for (const bool engine : {true, false}) {
      ErrorTextClassifier classifier(engine ? ErrorClassificationOptions::engine()
                                            : ErrorClassificationOptions::universal());
      RecordingSink sink;
      ErrorTextContext context;
      context.exitStatus = c.exitStatus;
      context.operationName = "LocalRestore";
      classifier.classify(c.text, context, sink);
      EXPECT_EQ(sink.traces, engine ? c.traces : std::vector<std::string>{}) << c.text;
    }
  }

  // Each block that mentions the missing permission counts once, for the engine only.
  for (const bool engine : {true, false}) {
    ErrorTextClassifier classifier(engine ? ErrorClassificationOptions::engine()
                                          : ErrorClassificationOptions::universal());
    RecordingSink sink;
    // Two lines of one block mention the permission and count once; the second call adds one,
    // which makes 2. The capital O makes no difference.
    classifier.classify("chown /a: Operation not permitted\nchmod /b: operation not permitted", {}, sink);
    classifier.classify("Operation not permitted", {}, sink);
    EXPECT_EQ(sink.notPermitted, engine ? 2 : 0);
    // front() needs an element. The record itself comes with both sets of options; only the count
    // is particular to the engine.
    ASSERT_FALSE(sink.models.empty());
    EXPECT_EQ(sink.models.front(), (Model{Type::none, 0, "Reason: Missing permission", ""}));
  }
}

TEST(ErrorClassificationTest, StopFlagEndsClassification) {
  ErrorTextClassifier classifier(ErrorClassificationOptions::engine());
  RecordingSink sink;
  // The flag is set once and classify does not clear it: the second text is dropped like the
  // first, and even a critical text leaves neither record nor trace.
  classifier.setShouldStopParsing(true);
  classifier.classify("account has been blocked", {}, sink);
  classifier.classify("IOERROR [/a], : Input/output error", {}, sink);
  EXPECT_TRUE(sink.models.empty());
  EXPECT_TRUE(sink.traces.empty());
}

TEST(ErrorClassificationTest, BlockRecordKeepsItsTypeUntilReset) {
  ErrorTextClassifier classifier(ErrorClassificationOptions::engine());
  RecordingSink sink;
  classifier.classify("Network is unreachable", {}, sink);
  EXPECT_EQ(classifier.errorModel().FailureType(), Type::retryable);
  // Per-line reports use records of their own; the block record keeps its type and loses its description
  // only when the next block reaches it.
  classifier.classify("IOERROR [/a], : Input/output error", {}, sink);
  // The first block left "Reason: Network is unreachable" in the record. The second empties that
  // text but not the type, so retryable here says nothing about the IOERROR line, whose own report
  // went to the sink.
  EXPECT_EQ(seen(classifier.errorModel()), (Model{Type::retryable, 0, "", ""}));
  // Needed before errorModel() can be read as the result of a new block alone, since a block of
  // per-line reports does not return the type to none.
  classifier.resetParserController();
  EXPECT_EQ(seen(classifier.errorModel()), kEmptyReport);
}

// Records the controller's reports and answers its question about special failures with the field
// special, which starts without a value and so counts as no answer.
class SearchDelegate : public VelmorUniversalErrorParserProtocol {
 public:
  void errorReceivedWithErrorData(const VelmorOperationErrorDataModel& model) override {
    received.push_back(seen(model));
  }
  std::optional<bool> notifySpecialFailureState() override { return special; }

  std::vector<Model> received;
  std::optional<bool> special;
};

TEST(ErrorClassificationTest, UniversalParserReturnsTheBlockRecordAndAsksItsDelegate) {
  VelmorUniversalErrorParserController parser;
  // Without a delegate it still classifies.
  EXPECT_EQ(parser.parseErrorWithOutput("vdzts error: connection refused").FailureType(), Type::retryable);

  SearchDelegate delegate;
  parser.setDelegate(&delegate);
  const std::string missing = "IOERROR [/r/gone], : No such file or directory";
  // The same text goes in twice with the answer changed in between. The delegate is asked again
  // for each block, so the first becomes a skip and the second a failure.
  parser.parseErrorWithOutput(missing);
  delegate.special = true;
  parser.parseErrorWithOutput(missing);
  ASSERT_EQ(delegate.received.size(), 2u);
  EXPECT_EQ(delegate.received[0].type, Type::skip) << "a delegate that does not answer means skips";
  EXPECT_EQ(delegate.received[1].type, Type::failure);

  const VelmorOperationErrorDataModel failed = parser.parseErrorWithOutput("something odd");
  EXPECT_EQ(seen(failed), (Model{Type::failure, 0, "something odd", ""}));
  // The restore search acts on the block's type; a block of per-line reports leaves the last one standing.
  EXPECT_EQ(parser.parseErrorWithOutput(missing).FailureType(), Type::failure);
}

}  // namespace classification_test
