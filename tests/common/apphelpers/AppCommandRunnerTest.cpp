// The application's storage-utility runner against the stand-in: what reaches the main queue, spooling,
// stops and the blocking runs.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/apphelpers/VDCommandExcecuter.h"
#include "common/foundation/TextDecoding.h"
#include "tests/support/MainQueuePump.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"
#include "tests/support/TempDir.h"

using velmor::app::ExecuterType;
using velmor::app::VDCommandDelegate;
using velmor::app::VDCommandExcecuter;
namespace fs = std::filesystem;

namespace app_runner_test {

// The line the stand-in prints first when its output goes to standard output.
const std::string kBanner = "velmor-storage-standin list\n";

// The script's raw command takes its payload as hex, so line feeds and bytes that are not valid
// UTF-8 can travel inside one script line.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Reading each byte as unsigned matters: plain char may be signed, and a byte such as 0xE2 would
  // then be negative and index outside the digits. As 226 it gives 14 and 2, so "e2".
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Everything the runner tells, with the spool files read (and removed) as they come.
class Recorder : public VDCommandDelegate {
 public:
  // The runner's state is copied during the callback because run() destroys the runner before a
  // test looks at the recorder. isRunning() is sampled here too, so a test can check that the run
  // already counts as over when the delegate hears of its end.
  void ztsTaskFinished(VDCommandExcecuter& runner) override {
    ++finished;
    out = runner.outStr();
    error = runner.errorStr();
    result = runner.lastResult();
    runningAtEnd = runner.isRunning();
    if (onFinish) onFinish(runner);
  }
  // The files have to be read during this call, since the run's folder no longer exists after the
  // end. Removing each one after reading keeps a later call from recording it twice.
  void readOutPut(VDCommandExcecuter& runner) override {
    folders.push_back(runner.spoolFolder());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(runner.spoolFolder())) files.push_back(entry.path());
    // Directory iteration has no defined order, so the paths are sorted to make the recorded order
    // repeatable.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      spooled.push_back(testsupport::TempDir::read(file));
      // The mask drops the set-user-id, set-group-id and sticky bits and leaves the nine access
      // bits for the comparison.
      modes.push_back(fs::status(file).permissions() & fs::perms::all);
      fs::remove(file);
    }
  }
  std::string errorFilePath() override { return errorFile; }
  std::string outFilePath() override { return outFile; }

  int finished = 0;
  std::string out, error;
  platform::ProcessResult result;
  // Starts as true, so a check for false cannot pass when the end callback never came.
  bool runningAtEnd = true;
  std::vector<std::string> folders, spooled;
  std::vector<fs::perms> modes;
  std::string errorFile, outFile;
  std::function<void(VDCommandExcecuter&)> onFinish;
};

class AppCommandRunnerTest : public ::testing::Test {
 protected:
  // The caller has to keep the returned runner until the run ends: destroying it earlier kills the
  // child and suppresses the callback. Runners made by one test share the same configured spool
  // path, so keeping their files apart is left to the runner.
  std::unique_ptr<VDCommandExcecuter> runner(const std::shared_ptr<Recorder>& recorder) {
    auto made = std::make_unique<VDCommandExcecuter>();
    made->setCommandString(testsupport::StandInUtility::program());
    made->setCommandArguments({"ann@host::home/"});
    made->setDelegate(recorder);
    made->setListingPath(spoolRoot.file("spool"));
    return made;
  }
  // Runs one listing run of the stand-in under the script and waits for its end.
  std::shared_ptr<Recorder> run(const std::string& script, ExecuterType mode = ExecuterType::listing) {
    // The script is in place before the child starts. The checks below are EXPECT and not ASSERT
    // because ASSERT leaves with a plain return, which does not compile in a function that returns
    // a value.
    standIn.setScript(script);
    auto recorder = std::make_shared<Recorder>();
    auto made = runner(recorder);
    EXPECT_TRUE(made->performAsynchronousExecutionFor(mode, std::nullopt)) << made->startError();
    EXPECT_TRUE(pump.runUntil([&] { return recorder->finished > 0; }));
    return recorder;
  }

  testsupport::MainQueuePump pump;
  testsupport::StandInUtility standIn;
  testsupport::TempDir spoolRoot;
};

TEST_F(AppCommandRunnerTest, OutputIsReassembledByteForByteHoweverTheChildSplitsIt) {
  // "€" is three bytes; the banner puts its first byte at offset 28 of the output.
  const std::string text = "\xE2\x82\xAC caf\xC3\xA9 \xF0\x9F\x98\x80 end\n<a fname=\"x\"/>\n";
  // The first number after split is the piece size. With 29, the first piece is the 28-byte banner
  // plus one byte of the euro sign; with 30, it carries two of the three bytes. A runner that
  // decoded each piece by itself would damage the character in both cases.
  struct Case {
    const char* name;
    std::string split;
  } cases[] = {
      {"one piece", ""},       {"every byte alone", "split 1 3\n"}, {"euro cut 1+2", "split 29 40\n"},
      {"euro cut 2+1", "split 30 40\n"}, {"pieces of 7", "split 7 2\n"},
  };
  for (const auto& c : cases) {
    const auto recorder = run(c.split + "raw " + hex(text) + "\n");
    EXPECT_EQ(recorder->out, kBanner + text) << c.name;
    EXPECT_EQ(recorder->finished, 1) << c.name;
  }
}

TEST_F(AppCommandRunnerTest, OnlyTheLineThatIsNotUtf8GoesThroughTheEightBitTable) {
  // A valid line, a line with a stray byte, and a valid line again, all in one write.
  const std::string bytes = "caf\xC3\xA9\nbad \xFF byte\n\xE2\x82\xAC\n";
  // The expected middle line is built with the application's own decoder, so the test fixes which
  // line is converted and not what the table makes of 0xFF. Had the whole write been converted,
  // the accented letter and the euro sign around it would have changed too.
  const auto recorder = run("raw " + hex(bytes) + "\n");
  EXPECT_EQ(recorder->out, kBanner + "caf\xC3\xA9\n" +
                               velmor::TextDecoding::decodeUtf8OrEightBit("bad \xFF byte\n") + "\xE2\x82\xAC\n");
}

TEST_F(AppCommandRunnerTest, DeleteAndSearchRunsSpoolPastTheLimitAndKeepTheRestInMemory) {
  // Totals in characters; the last character arrives last, so the limit is crossed only then.
  const std::string line = std::string(99, 'x') + "\n";
  // Builds text whose length plus the banner is exactly the wanted total. For 51,199 with a
  // one-character tail, the loop stops at 511 lines (51,100), then 70 fillers and the tail make 28
  // + 51,100 + 70 + 1. The loop condition keeps the subtraction from going below zero. The content
  // is ASCII, so characters and bytes count the same.
  auto body = [&](std::size_t characters, const std::string& tail) {
    std::string text;
    while (kBanner.size() + text.size() + line.size() + tail.size() <= characters) text += line;
    text += std::string(characters - kBanner.size() - text.size() - tail.size(), 'y') + tail;
    return text;
  };
  // The limit is inclusive: 51,199 characters stay in memory and 51,200 spool. What follows the
  // last line feed is kept in memory, and there a closed element gains a line feed ("<x/>" becomes
  // "<x/>\n") while the unfinished "<x" stays as it is.
  struct Case {
    const char* name;
    ExecuterType mode;
    std::size_t characters;
    std::string tail;
    bool spools;
    std::string kept;  // outStr at the end
  } cases[] = {
      {"51,199 characters", ExecuterType::deletion, 51199, "\n", false, ""},
      {"51,200 ending in a line feed", ExecuterType::search, 51200, "\n", true, ""},
      {"51,200 ending in an element", ExecuterType::deletion, 51200, "\n<x/>", true, "<x/>\n"},
      {"51,200 ending inside a line", ExecuterType::deletion, 51200, "\n<x", true, "<x"},
  };
  for (const auto& c : cases) {
    const std::string text = body(c.characters, c.tail);
    const auto recorder = run("raw " + hex(text) + "\n", c.mode);
    const std::string all = kBanner + text;
    if (!c.spools) {
      EXPECT_TRUE(recorder->spooled.empty()) << c.name;
      EXPECT_EQ(recorder->out, all) << c.name;
      continue;
    }
    // ASSERT stops the test here because the checks below index the first entry of each list.
    ASSERT_EQ(recorder->spooled.size(), 1u) << c.name;
    EXPECT_EQ(recorder->out, c.kept) << c.name;
    // The file holds every complete line, without the last line feed.
    const std::size_t lastBreak = all.rfind('\n');
    // With the tail "\n<x/>", the last line feed is at offset 51,195, so the file holds the 51,195
    // characters before it.
    EXPECT_EQ(recorder->spooled[0], all.substr(0, lastBreak)) << c.name;
    EXPECT_EQ(recorder->modes[0], fs::perms::owner_read | fs::perms::owner_write) << c.name;
    // The run's own folder is made inside the configured one and gone after the end.
    EXPECT_EQ(fs::path(recorder->folders[0]).parent_path(), fs::path(spoolRoot.file("spool"))) << c.name;
    EXPECT_FALSE(fs::exists(recorder->folders[0])) << c.name;
  }
}

TEST_F(AppCommandRunnerTest, PlainRenameListingAndPropertiesRunsNeverSpool) {
  // With the banner this makes 160,030 characters, more than three times the size at which the
  // deletion and search runs spool.
  const std::string text = std::string(80000, 'z') + "\n" + std::string(80000, 'w') + "\n";
  for (const auto mode : {ExecuterType::plain, ExecuterType::rename, ExecuterType::listing, ExecuterType::properties}) {
    const auto recorder = run("raw " + hex(text) + "\n", mode);
    EXPECT_TRUE(recorder->spooled.empty()) << static_cast<int>(mode);
    EXPECT_EQ(recorder->out, kBanner + text) << static_cast<int>(mode);
  }
  // Not even the configured folder is created when nothing spools.
  EXPECT_FALSE(fs::exists(spoolRoot.file("spool")));
}

TEST_F(AppCommandRunnerTest, TwoRunsAtOnceNeverShareASpoolFile) {
  const std::string a = std::string(60000, 'a') + "\n";
  const std::string b = std::string(60000, 'b') + "\n";
  standIn.setScript("1: raw " + hex(a) + "\n2: raw " + hex(b) + "\n1: split 4096 2\n2: split 4096 2\n");
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  auto one = runner(first);
  auto two = runner(second);
  ASSERT_TRUE(one->performAsynchronousExecutionFor(ExecuterType::search, std::nullopt));
  ASSERT_TRUE(two->performAsynchronousExecutionFor(ExecuterType::search, std::nullopt));
  // Waiting for both ends in one condition matters, since both callbacks arrive through the same
  // pump.
  ASSERT_TRUE(pump.runUntil([&] { return first->finished > 0 && second->finished > 0; }));
  ASSERT_FALSE(first->spooled.empty());
  ASSERT_FALSE(second->spooled.empty());
  EXPECT_NE(first->folders[0], second->folders[0]);
  // Each run reads its own child's lines, whichever child was the stand-in's first call.
  auto joined = [](const Recorder& recorder) {
    std::string text;
    for (const auto& piece : recorder.spooled) text += piece + "\n";
    return text + recorder.out;
  };
  // Spool files lack their last line feed, so the final character of the last file tells which
  // child this runner got. joined() puts that line feed back after each file and adds what stayed
  // in memory, which restores the full output however many files were written.
  const char mine = first->spooled.back().back();
  const char theirs = mine == 'a' ? 'b' : 'a';
  EXPECT_EQ(joined(*first), kBanner + std::string(60000, mine) + "\n");
  EXPECT_EQ(joined(*second), kBanner + std::string(60000, theirs) + "\n");
}

TEST_F(AppCommandRunnerTest, AFloodOfErrorTextBesideTheOutputEnds) {
  // A pipe holds far less than these 10 MiB. A runner that read standard output to its end before
  // turning to the error text would leave the child blocked on its write, and the run would never
  // finish.
  const auto recorder = run("stderr-flood 10485760\nraw " + hex("<a/>\n") + "\n");
  EXPECT_EQ(recorder->out, kBanner + "<a/>\n");
  EXPECT_GE(recorder->error.size(), 10485760u);
}

TEST_F(AppCommandRunnerTest, AStoppedRunEndsOnceAndAStopOutsideARunDoesNothing) {
  standIn.setScript("hang\n");
  auto recorder = std::make_shared<Recorder>();
  auto made = runner(recorder);
  made->stopProcess();  // nothing runs yet
  ASSERT_TRUE(made->performAsynchronousExecutionFor(ExecuterType::listing, std::nullopt));
  // Waiting for the event makes sure the child is really running the script, so the stop hits a
  // live process and not one that is still starting.
  ASSERT_TRUE(standIn.waitForEvent(1, "hanging"));
  EXPECT_TRUE(made->isRunning());
  made->stopProcess();
  made->stopProcess();
  // The end still arrives through the main queue after a stop, and the second stop must not add
  // another.
  ASSERT_TRUE(pump.runUntil([&] { return recorder->finished > 0; }));
  EXPECT_EQ(recorder->result.terminationSignal, SIGKILL);
  EXPECT_FALSE(recorder->runningAtEnd);
  made->stopProcess();  // after the end
  // A later block proves no second end was queued.
  bool marker = false;
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->finished, 1);
  // The stop after the end leaves the stored result as it was.
  EXPECT_EQ(made->lastResult().terminationSignal, SIGKILL);
}

TEST_F(AppCommandRunnerTest, AMissingExecutableFailsAtTheStartWithNoDelegateCall) {
  auto recorder = std::make_shared<Recorder>();
  auto made = runner(recorder);
  made->setCommandString(spoolRoot.file("no-such-utility"));
  EXPECT_FALSE(made->performAsynchronousExecutionFor(ExecuterType::listing, std::nullopt));
  // The start error has to name the path that could not be run.
  EXPECT_NE(made->startError().find("no-such-utility"), std::string::npos);
  EXPECT_FALSE(made->isRunning());
  bool marker = false;
  // The marker runs after anything queued before it, so a count of zero afterwards means that the
  // failed start queued no end.
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->finished, 0);
}

TEST_F(AppCommandRunnerTest, ARunnerDroppedMidRunKillsItsChildAndCallsNothing) {
  standIn.setScript("hang\n");
  auto recorder = std::make_shared<Recorder>();
  auto made = runner(recorder);
  ASSERT_TRUE(made->performAsynchronousExecutionFor(ExecuterType::listing, std::nullopt));
  ASSERT_TRUE(standIn.waitForEvent(1, "hanging"));
  const pid_t child = made->processId();
  // A zero here would make the kill() below probe the test's own process group, which exists, so
  // the value is checked first.
  ASSERT_GT(child, 0);
  made.reset();
  // Signal 0 delivers nothing and just tests whether the process exists. A killed child that has
  // not been waited for still exists as a zombie, so a failure here shows that the destructor both
  // killed and reaped it before returning.
  EXPECT_NE(::kill(child, 0), 0);
  bool marker = false;
  platform::DispatchQueue::main()->async([&] { marker = true; });
  ASSERT_TRUE(pump.runUntil([&] { return marker; }));
  EXPECT_EQ(recorder->finished, 0);
}

TEST_F(AppCommandRunnerTest, TheBlockingRunsReturnOutputAndTheErrorFile) {
  auto recorder = std::make_shared<Recorder>();
  auto made = runner(recorder);
  standIn.setScript("stderr careful\n");
  std::optional<std::string> error;
  pid_t child = 0;
  // No pump is needed: this call returns when the child has ended, with the output as its result
  // and the error text and process id in the two arguments.
  const auto output = made->excecute(error, child);
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, kBanner);
  EXPECT_EQ(error, "careful\n");
  EXPECT_GT(child, 0);

  // The runner learns both paths from the delegate, reads the error file after the run and removes
  // both files. Text in the error file does not turn the result into false.
  recorder->errorFile = spoolRoot.write("thumb.err", "thumbnail failed");
  recorder->outFile = spoolRoot.write("thumb.out", "x");
  EXPECT_TRUE(made->executeThumbnailBackup(error));
  EXPECT_EQ(error, "thumbnail failed");
  EXPECT_FALSE(fs::exists(recorder->errorFile));
  EXPECT_FALSE(fs::exists(recorder->outFile));
  // An empty error file is no error.
  spoolRoot.write("thumb.err", "");
  // error still holds "thumbnail failed" from the run before, so the check below also shows that
  // the runner resets it. The output file was removed and not written again, and the run succeeds
  // without it.
  EXPECT_TRUE(made->executeThumbnailBackup(error));
  EXPECT_FALSE(error);
}

}  // namespace app_runner_test
