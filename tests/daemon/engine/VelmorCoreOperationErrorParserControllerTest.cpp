/*
 * Runs error text through the classifier and checks what it reports back to its engine: type,
 * code, file name and description of each model. A stub engine supplies the facts the classifier
 * asks for and keeps the models in order. Most tests hand over a block of text directly; the first
 * lets a real shell write it, so that the exit code takes part. The last test covers the bounded
 * cache of file lookups by itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/engine/VelmorCoreOperationErrorParserController.h"
#include "daemon/engine/VelmorCoreOperationProcessLib.h"
#include "tests/daemon/engine/EngineRunFixture.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon::enginerun {
namespace {

using Type = OperationFailureType;

// The engine's side of the classifier: its facts, and what it is handed.
class ClassifiedEngine : public VelmorCoreOperationErrorParserProtocol {
 public:
  // Models are kept in the order they arrive, so `back()` is the verdict on the latest line or
  // block.
  void errorParserDidReceiveErrorForFileData(const VelmorOperationErrorDataModel& model) override {
    models.push_back(model);
  }
  std::int32_t engineOperationType() const override { return 0; }
  std::int32_t accountType() const override { return account; }
  bool notifySpecialFailureState() const override { return special; }
  std::int64_t filePermissionError() const override { return permissionErrors; }
  // The parser works out the new count and hands it back; storing it here lets the next block
  // start from the raised value.
  void setFilePermissionError(std::int64_t count) override { permissionErrors = count; }

  std::vector<VelmorOperationErrorDataModel> models;
  std::int32_t account = 0;
  bool special = false;
  std::int64_t permissionErrors = 0;
};

// Hands each read of the error file to the classifier, as the engine run does.
class ClassifyingRunnerDelegate : public VelmorCoreOperationProcessLibProtocol {
 public:
  // Only a reference is kept, so the parser has to be declared before the delegate and outlive it.
  explicit ClassifyingRunnerDelegate(VelmorCoreOperationErrorParserController& parser) : parser_(parser) {}
  void taskDidReceiveError(std::string_view text, VelmorCoreOperationProcessLib& runner) override {
    parser_.parseErrorString(text, runner);
  }

 private:
  VelmorCoreOperationErrorParserController& parser_;
};

using VelmorCoreOperationErrorParserControllerTest = EngineRunFixture;

// The same unknown text gets two verdicts. After exit 3 it is retryable with an empty description;
// after exit 0 it is a failure described by the text itself.
TEST_F(VelmorCoreOperationErrorParserControllerTest, TextReadAfterANonzeroExitIsRetryable) {
  const struct {
    int exit;
    Type type;
    std::string description;
  } cases[] = {
      {3, Type::retryable, ""},
      {0, Type::failure, "the utility said something odd"},
  };
  for (const auto& c : cases) {
    ClassifiedEngine engine;
    VelmorCoreOperationErrorParserController parser(&engine, "");
    ClassifyingRunnerDelegate delegate(parser);
    VelmorCoreOperationProcessLib runner(&delegate);
    EngineTimings timings = quickTimings();
    timings.clock = std::make_shared<platform::ManualClock>();  // no tick: the text is read after the exit
    runner.setTimings(timings);
    runner.setErrorDataFilePath(errorFile());
    runner.setOutDataFilePath(outputFile());
    std::filesystem::create_directories(dir_.file("work"));
    // After `-c` the word "sh" fills `$0`, so the error file becomes `$1` and the exit code `$2`.
    // Without that word both would shift by one.
    runner.setArguments({"/bin/sh", "-c", "printf 'the utility said something odd\\n' > \"$1\"; exit $2",
                         "sh", errorFile(), std::to_string(c.exit)});
    // The checks follow at once, so the run and the reading of its error file have to be over when
    // this returns.
    runner.startProcess();
    // The line itself is no known error (an empty report, which the engine passes over); the block decides.
    ASSERT_FALSE(engine.models.empty()) << "exit " << c.exit;
    EXPECT_EQ(engine.models.back().FailureType(), c.type) << "exit " << c.exit;
    EXPECT_EQ(engine.models.back().errorDescription(), c.description) << "exit " << c.exit;
  }
}

// The special-failure flag turns a missing file from skip into failure but leaves its code at
// 3001. The account type changes only how the file name is cut out: with its quotes for type 0,
// without them for type 2.
TEST_F(VelmorCoreOperationErrorParserControllerTest, TheEnginesFactsDecideAndItsCountRises) {
  const std::string missing = "IOERROR [/Users/a/gone.txt], : No such file or directory";
  const std::string fifo = "skipping non-regular file \"/Users/a/fifo\"";
  const struct {
    const char* name;
    std::string text;
    bool special;
    std::int32_t account;
    Type type;
    std::int64_t code;
    std::string file;
  } cases[] = {
      {"missing file, special failures off", missing, false, 0, Type::skip, 3001, "[/Users/a/gone.txt]"},
      {"missing file, special failures on", missing, true, 0, Type::failure, 3001, "[/Users/a/gone.txt]"},
      {"non-regular file of a storage-service account", fifo, false, 0, Type::failure, 0,
       "\"/Users/a/fifo\""},
      {"non-regular file of a dedup account", fifo, false, 2, Type::failure, 0, "/Users/a/fifo"},
  };
  for (const auto& c : cases) {
    ClassifiedEngine engine;
    engine.special = c.special;
    engine.account = c.account;
    VelmorCoreOperationErrorParserController parser(&engine, "");
    // With a number in place of the runner no process is needed, and the block is judged within
    // the call.
    parser.parseErrorString(c.text, 0);
    // Exactly one model: a recognised line must not be followed by a second report for the block
    // as a whole.
    ASSERT_EQ(engine.models.size(), 1u) << c.name;
    EXPECT_EQ(engine.models[0].FailureType(), c.type) << c.name;
    EXPECT_EQ(engine.models[0].errorCode(), c.code) << c.name;
    EXPECT_EQ(engine.models[0].errorFileName(), c.file) << c.name;
  }

  ClassifiedEngine engine;
  VelmorCoreOperationErrorParserController parser(&engine, "");
  // Two lines of one block mention it, in different case, yet the count rises by one; the next
  // block makes it 2.
  parser.parseErrorString("chown /a: Operation not permitted\nchmod /b: operation not permitted", 0);
  parser.parseErrorString("rsync: Operation not permitted", 0);
  EXPECT_EQ(engine.permissionErrors, 2) << "one per block that mentions it";
  // The number is noted rather than fixed, because only its staying the same after the stop
  // matters.
  const std::size_t reported = engine.models.size();
  parser.setShouldStopParsing(true);
  parser.parseErrorString("account has been blocked", 0);
  parser.parseErrorString("rsync: Operation not permitted", 0);
  EXPECT_EQ(engine.permissionErrors, 2);
  EXPECT_EQ(engine.models.size(), reported) << "nothing once stopped";
}

// The same line is judged by what the run user can see. If the user cannot see that a path is a
// folder, the line is reported like any other; if the user cannot read a size, it shows as zero.
TEST_F(VelmorCoreOperationErrorParserControllerTest, FilesNamedInTheTextAreSeenWithTheRunUsersRights) {
  VELMOR_TEST_PROFILE_OR_SKIP(profile);
  // What the user may see (its home) and what only root may (this test's 0700 folder).
  const std::string seen = profile->home();
  const std::string hidden = dir_.path();
  // 0700 on the parent hides everything below it from the user, whatever modes the entries have
  // themselves.
  ASSERT_EQ(::chmod(hidden.c_str(), 0700), 0);
  for (const std::string& folder : {seen, hidden}) {
    std::filesystem::create_directory(folder + "/longdir");
    std::ofstream(folder + "/big.iso") << std::string(5000, 'b');
    // The file itself is readable by all, so only the closed parent folder can make its size
    // unavailable.
    ASSERT_EQ(::chmod((folder + "/big.iso").c_str(), 0644), 0);
  }

  // For this message the brackets stay in the reported name; for the write error below they are
  // dropped.
  const auto tooLong = [](const std::string& folder) {
    return "IOERROR [" + folder + "/longdir], : File name too long";
  };
  const auto write = [](const std::string& folder) {
    return "error in file write for [" + folder + "/big.iso] (File too large)";
  };
  const struct {
    const char* name;
    std::string runAs;
    std::string text;
    // A folder's line is passed over (the block then fails as a whole, naming no file); another is reported.
    std::string file;
    // Left empty where the description is not checked.
    std::string size;
  } cases[] = {
      {"the user's own folder is passed over", profile->name(), tooLong(seen), "", ""},
      {"a folder the user cannot see is not", profile->name(), tooLong(hidden), "[" + hidden + "/longdir]",
       ""},
      {"root's view without a user", "", tooLong(hidden), "", ""},
      {"the size of the user's file", profile->name(), write(seen), seen + "/big.iso", "File size: 5 KB "},
      {"no size of a file the user cannot see", profile->name(), write(hidden), hidden + "/big.iso",
       "File size: 0.0 bytes "},
  };
  for (const auto& c : cases) {
    ClassifiedEngine engine;
    VelmorCoreOperationErrorParserController parser(&engine, c.runAs);
    parser.parseErrorString(c.text, 0);
    ASSERT_FALSE(engine.models.empty()) << c.name;
    // The last model is the one to look at, since a line that is passed over is followed by the
    // block's own failure.
    const auto& model = engine.models.back();
    EXPECT_EQ(model.FailureType(), Type::failure) << c.name;
    EXPECT_EQ(model.errorFileName(), c.file) << c.name;
    if (!c.size.empty()) {
      // The 5000 bytes written above read as "5 KB"; the trailing space in the expected text makes
      // sure the unit ends there.
      EXPECT_NE(model.errorDescription().find(c.size), std::string::npos)
          << c.name << ": " << model.errorDescription();
    }
  }
}

TEST(UserFileFactsTest, LookupsAreCachedAndBounded) {
  testsupport::TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  // With an empty user name the lookups are made with the rights of the test process.
  UserFileFacts facts("");
  EXPECT_TRUE(facts.isExistingDirectory(dir.file("folder")));
  EXPECT_FALSE(facts.isExistingDirectory(dir.file("none")));
  EXPECT_EQ(facts.fileSize(dir.file("none")), std::nullopt);
  EXPECT_FALSE(facts.isExistingDirectory(std::string(5000, 'a'))) << "longer than any path";
  // Each name is new, so none is answered from the cache and the loop alone uses up the bound,
  // which size and folder lookups share.
  for (std::size_t i = 0; i < UserFileFacts::kMaxLookups; ++i)
    facts.fileSize(dir.file("n" + std::to_string(i)));
  // The folder exists before it is first asked for, so the "no" that follows can come only from
  // the bound, not from the disk or an earlier answer.
  std::filesystem::create_directory(dir.file("late"));
  EXPECT_FALSE(facts.isExistingDirectory(dir.file("late"))) << "past the bound nothing more is looked up";
  EXPECT_TRUE(facts.isExistingDirectory(dir.file("folder"))) << "what was looked up is still known";
  // A new object starts with its own bound and an empty cache, so this answer depends on the user
  // name alone.
  EXPECT_FALSE(UserFileFacts("no-such-user-velmor").isExistingDirectory(dir.file("folder")))
      << "an unknown user sees nothing";
}

}  // namespace
}  // namespace velmor::daemon::enginerun
