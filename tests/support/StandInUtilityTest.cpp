// The storage-utility stand-in run as the engines run the utility: an input list, output and error files,
// cancel and throttle files, and the remote target last. Its lines are read with the product's own parser.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/DKSYNCParser.h"
#include "common/foundation/DataHandler.h"
#include "common/foundation/FileTransferData.h"
#include "platform/Process.h"
#include "tests/support/TempDir.h"
#include "tests/support/storage-utility-standin/StandInUtility.h"

namespace {

namespace fs = std::filesystem;
using testsupport::StandInUtility;
using testsupport::TempDir;
using velmor::DKSYNCParser;
using velmor::FileTransferData;

// What is known once a run has exited: run() fills all three members, reading the two files after
// the process has ended, so the texts are complete. The exit status is left unchecked there,
// because several tests expect a failing status.
struct Outcome {
  platform::ProcessResult result;
  std::string output;  // the --o file
  std::string errors;  // the --e file
};

// What one run is given besides its three files.
struct Invocation {
  // These go after the three file options and before the positional arguments, in the order given.
  std::vector<std::string> options;
  std::vector<std::string> positional;  // source and target, or source and restore location
  // Passed to the process while it also inherits the test's environment. The defaults here and on
  // user let most callers write just options and positional, as upload() does.
  std::map<std::string, std::string> environment = {};
  std::string user = {};
};

// Splits at line feeds and keeps an unterminated last line, while a closing line feed adds no
// empty piece: "a\n" gives one line, "a\nb" gives two, "a\n\nb" gives three with an empty one in
// the middle. Empty text gives no lines, so size() can serve as a line count.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Code points of UTF-8 text.
std::size_t characters(const std::string& text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are left out. For the two bytes C3 A9, C3 & C0
  // is C0 and counts, A9 & C0 is 80 and does not, which makes one character. The cast keeps the
  // test on an unsigned byte where char is signed.
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// A numeric field without the blanks the bracketed form pads it with.
std::string number(const std::optional<std::string>& field) {
  // An absent field becomes a word that can't equal an expected number, so a comparison fails with
  // a readable message instead of dereferencing an empty optional.
  if (!field) return "(none)";
  // For a field of blanks alone find_first_not_of gives npos, and substr would throw on that. The
  // min caps it at the size, so the result is then an empty string. "   13" becomes "13".
  return field->substr(std::min(field->size(), field->find_first_not_of(' ')));
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A line that does not
// parse fails the test, yet the function still returns, so callers go on with whatever fields were
// filled.
FileTransferData parsed(const std::string& line) {
  FileTransferData data;
  EXPECT_EQ(DKSYNCParser::ParseLineStr(line, data, 0), DKSYNCParser::kParsed) << line;
  return data;
}

// The finished line (per 100) of each file, by fname.
std::map<std::string, FileTransferData> finishedLines(const std::string& output) {
  std::map<std::string, FileTransferData> finished;
  for (const auto& line : linesOf(output)) {
    // These lines are plain text in neither transfer form, and parsed() would fail the test on
    // them.
    if (line.rfind("skipping", 0) == 0) continue;
    const auto data = parsed(line);
    // Progress lines below 100 are dropped. A name finished twice keeps its last line, so size()
    // counts distinct names and not lines.
    if (data.per() == "100" && data.fname()) finished[*data.fname()] = data;
  }
  return finished;
}

// Every attribute of an XML line, by name.
class Attributes : public velmor::DataHandler {
 public:
  void ClearData() override { values.clear(); }
  // Copies both views into strings, so the map stays usable after the parsed line is gone. A name
  // given twice keeps its last value.
  void Data(std::string_view value, std::string_view key) override { values[std::string(key)] = value; }
  std::map<std::string, std::string> values;
};

// Lines that don't start with "<" or don't parse are passed over without failing the test, unlike
// in parsed(). Callers therefore compare the complete list, where a dropped line shows up as a
// missing entry.
std::vector<std::map<std::string, std::string>> attributeLines(const std::string& output) {
  std::vector<std::map<std::string, std::string>> lines;
  for (const auto& line : linesOf(output)) {
    // A new handler for each line keeps an attribute of one line from appearing in the next, which
    // matters to tests that check for absent attributes.
    Attributes attributes;
    if (line.rfind("<", 0) == 0 && DKSYNCParser::ParseLineStr(line, attributes, 1) == DKSYNCParser::kParsed)
      lines.push_back(attributes.values);
  }
  return lines;
}

// Sets the access time and the modification time alike, in whole seconds. A failed ASSERT leaves
// just this helper; the calling test is marked failed but runs on.
void setModificationTime(const std::string& path, time_t seconds) {
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class StandInUtilityTest : public ::testing::Test {
 protected:
  // A list in the engines' form: paths joined by line feeds, none after the last.
  std::string list(const std::vector<std::string>& paths) {
    // The line feed is put before a path once there is text, so {"/a", "/b"} becomes "/a\n/b". The
    // counter gives each list its own file, so a later list doesn't overwrite one that a started
    // run may still be reading.
    std::string text;
    for (const auto& path : paths) text += (text.empty() ? "" : "\n") + path;
    return work_.write("File_" + std::to_string(lists_++), text);
  }
  std::string file(const std::string& name, const std::string& text) {
    // The returned path is absolute, which is why tests use it as a list entry as it stands and
    // cut the first character off to get an upload's fname. Writing the same name again replaces
    // the content, the way tests make a changed file.
    return work_.write("src/" + name, text);
  }
  // A control file rewritten whole, as the daemon does, so a run never reads it half-written.
  std::string control(const std::string& name, const std::string& text) {
    // The new text is written beside the old file and renamed over it. Both names are in one
    // folder, so the rename is a single step and a polling run sees either the old text or the
    // new. The path stays the same across rewrites, so a run started with it notices the change.
    const std::string path = work_.file(name);
    fs::rename(work_.write(name + ".new", text), path);
    return path;
  }

  // The positional arguments must stay last: the utility takes its source and target from the end,
  // and one test identifies runs by their last argument. The number n picks the output and error
  // files and has to differ between runs that could overlap.
  std::vector<std::string> arguments(const std::string& input, const Invocation& invocation, int n) const {
    std::vector<std::string> args = {"--files-from=" + input, "--o=" + outputFile(n), "--e=" + errorFile(n)};
    args.insert(args.end(), invocation.options.begin(), invocation.options.end());
    args.insert(args.end(), invocation.positional.begin(), invocation.positional.end());
    return args;
  }
  std::string outputFile(int n) const { return work_.file("OutData_" + std::to_string(n) + ".txt"); }
  std::string errorFile(int n) const { return work_.file("ErrorData_" + std::to_string(n) + ".txt"); }

  // Prepares a run without starting it. Callers pass runs_++ for n, so that the next run gets
  // other files.
  std::unique_ptr<platform::Process> process(const std::string& input, const Invocation& invocation,
                                             int n) const {
    auto p = std::make_unique<platform::Process>(StandInUtility::program(), arguments(input, invocation, n));
    p->setInheritEnvironment(true);
    p->setEnvironment(invocation.environment);
    // With no name given, setUser is not called and the run keeps the test's own user.
    if (!invocation.user.empty()) p->setUser(invocation.user);
    return p;
  }

  // Blocks until the program exits. The number is taken before the launch, so runs_ has already
  // moved on when this returns; a test that needs this run's number afterwards uses runs_ - 1.
  Outcome run(const std::string& input, const Invocation& invocation) {
    const int n = runs_++;
    Outcome outcome;
    outcome.result = process(input, invocation, n)->run();
    outcome.output = TempDir::read(outputFile(n));
    outcome.errors = TempDir::read(errorFile(n));
    return outcome;
  }

  // An upload of absolute paths from "/" to the user's "home" below serverPath.
  Outcome upload(const std::vector<std::string>& paths, std::vector<std::string> options = {},
                 const std::string& target = "jdoe@srv::home/Mac") {
    // With source "/" and --relative the whole absolute path is kept below the target. A file
    // /tmp/t/src/a.txt is stored for jdoe as /Mac/tmp/t/src/a.txt, hence the many lookups of
    // "/Mac" + path.
    return run(list(paths), {std::move(options), {"/", target}});
  }

  TempDir work_;
  StandInUtility utility_;
  int lists_ = 0;
  int runs_ = 0;
};

// The second name holds the characters that could break either form: the closing bracket, and the
// ampersand, quote and angle brackets of XML. Reading fname back through the product's parser
// shows that both forms escape them in a way the parser undoes.
TEST_F(StandInUtilityTest, EveryLineIsLongEnoughInBothFormsAndOnlineNamesLoseTheirLeadingSlash) {
  file("a", "x");
  file("dir/c ]&\"<>.txt", "special name");
  // Each form uploads to its own folder, "b" or "x". With a shared target the second pass would
  // find the files in sync and the FULL check would fail.
  for (const bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "xml" : "bracketed");
    utility_.setScript("progress 2\n");
    // Listed below a source folder so the shortest name is one character.
    std::vector<std::string> options = {"--relative"};
    if (xml) options.push_back("--xml-output");
    const auto outcome =
        run(list({"/a", "/dir/c ]&\"<>.txt"}),
            {options, {work_.file("src"), std::string("jdoe@srv::home/") + (xml ? "x" : "b")}});
    ASSERT_TRUE(outcome.result.succeeded()) << outcome.result.error;
    const auto lines = linesOf(outcome.output);
    // Two files with two progress lines and one finished line each make six. It is an ASSERT
    // because the loop below indexes names and percents by line, and the last checks read
    // lines[5].
    ASSERT_EQ(lines.size(), 6u) << outcome.output;
    const std::vector<std::string> names = {
        "a", "a", "a", "dir/c ]&\"<>.txt", "dir/c ]&\"<>.txt", "dir/c ]&\"<>.txt"};
    const std::vector<std::string> percents = {"33", "66", "100", "33", "66", "100"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_GE(characters(lines[i]), 76u) << lines[i];
      EXPECT_EQ(lines[i][0], xml ? '<' : '[') << lines[i];
      const auto data = parsed(lines[i]);
      // Tests presence alone; the values of the other fields are checked just below.
      for (const char* field : {"offset", "size", "tottrf_sz", "tot_sz", "cum_size", "per", "rate_trf",
                                "remain_time", "trf_type", "fname"})
        EXPECT_TRUE(*data.field(field)) << field << " missing in " << lines[i];
      EXPECT_EQ(data.fname(), names[i]);
      EXPECT_EQ(data.per(), percents[i]);
      EXPECT_EQ(data.trf_type(), "FULL");
    }
    // One byte of "x" and twelve of "special name".
    EXPECT_EQ(number(parsed(lines[5]).tottrf_sz()), "13");  // both files' bytes by the end of the run
    EXPECT_EQ(number(parsed(lines[5]).tot_sz()), "13");
    EXPECT_EQ(
        TempDir::read(utility_.stored("jdoe", std::string("/") + (xml ? "x" : "b") + "/dir/c ]&\"<>.txt")),
        "special name");
  }
}

// The steps build on each other: all uploads go to one target, and the store left by a step
// decides the transfer type in the next. Reordering them would change the expected types.
TEST_F(StandInUtilityTest,
       NewFilesAreFullUnchangedOnesInSyncAndChangedOnesIncrementalWithTheFilesStoredSizeAsOffset) {
  // What the account already holds elsewhere is no part of a file's offset.
  utility_.dir().write("server/jdoe/home/Other/old.bin", std::string(100, 'o'));
  const std::string a = file("a.txt", "aaa");
  const std::string b = file("b.txt", "bbbbb");
  struct Step {
    std::string change;  // new content of b before the run, or empty
    std::string typeA, typeB;
    std::string offsetB;  // on b's finished line
  };
  // Step one stores b's 5 bytes, step two finds nothing to do, and step three grows b to 10 bytes,
  // so its type turns INCREMENTAL and its offset 10. If the 100 bytes already in Other counted,
  // the first offset would be 105.
  const std::vector<Step> steps = {
      {"", "FULL", "FULL", "5"},
      {"", "FILE IN SYNC", "FILE IN SYNC", "5"},
      {"bbbbbbbbbb", "FILE IN SYNC", "INCREMENTAL", "10"},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    // An empty change leaves b untouched on disk, so that the second step meets the same file
    // again.
    if (!steps[i].change.empty()) file("b.txt", steps[i].change);
    const auto outcome = upload({a, b}, {"--relative", "--xml-output"});
    ASSERT_TRUE(outcome.result.succeeded());
    const auto finished = finishedLines(outcome.output);
    ASSERT_EQ(finished.size(), 2u) << outcome.output;
    EXPECT_EQ(finished.at(a.substr(1)).trf_type(), steps[i].typeA);
    EXPECT_EQ(finished.at(b.substr(1)).trf_type(), steps[i].typeB);
    EXPECT_EQ(number(finished.at(b.substr(1)).offset()), steps[i].offsetB);
  }
  // A fourth upload, this time in the bracketed form: a file already in sync still reports its own
  // stored size, 3.
  EXPECT_EQ(number(finishedLines(upload({a}, {"--relative"}).output).at(a.substr(1)).offset()), "3");
  EXPECT_EQ(TempDir::read(utility_.stored("jdoe", "/Mac" + b)), "bbbbbbbbbb");
  // Only transfers make versions.
  EXPECT_EQ(TempDir::read(utility_.version("jdoe", "/Mac" + b, 1)), "bbbbb");
  // Of b's three uploads one was in sync, so there are versions 1 and 2 and no third. File a was
  // transferred once and then found in sync three times, so it stays at version 1.
  EXPECT_EQ(TempDir::read(utility_.version("jdoe", "/Mac" + b, 2)), "bbbbbbbbbb");
  EXPECT_FALSE(TempDir::exists(utility_.version("jdoe", "/Mac" + b, 3)));
  EXPECT_FALSE(TempDir::exists(utility_.version("jdoe", "/Mac" + a, 2)));
}

// One list mixes each kind of bad entry with a good one placed last, so storing the good one
// proves that the run went on past the others. Skipped entries are told in the output file,
// unreadable ones in the error file.
TEST_F(StandInUtilityTest, NonRegularPathsAreSkippedMissingOnesReportedAndTheRestStored) {
  const std::string regular = file("kept.txt", "kept");
  const std::string fifo = work_.file("src/pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = work_.file("src");
  const std::string link = work_.file("src/link");
  // The link leads to a regular file, so skipping it shows that the link itself is examined and
  // not what it points to.
  fs::create_symlink(regular, link);
  const std::string missing = work_.file("src/gone.txt");
  // At the root ".." leads back to the root, so this path would open the existing kept.txt. The
  // expected "Invalid argument" therefore comes from refusing the ".." and not from an absent
  // file.
  const std::string outside = "/../" + regular.substr(1);

  const auto outcome = upload({fifo, folder, link, missing, outside, regular}, {"--relative"});
  ASSERT_TRUE(outcome.result.succeeded()) << "per-file faults do not fail the run";
  const auto lines = linesOf(outcome.output);
  ASSERT_EQ(lines.size(), 4u) << outcome.output;
  EXPECT_EQ(lines[0], "skipping non-regular file \"" + fifo + "\"");
  EXPECT_EQ(lines[1], "skipping non-regular file \"" + folder + "\"");
  EXPECT_EQ(lines[2], "skipping non-regular file \"" + link + "\"");
  EXPECT_EQ(parsed(lines[3]).fname(), regular.substr(1));
  EXPECT_EQ(outcome.errors, "IOERROR [" + missing + "], : No such file or directory\nIOERROR [" + outside +
                                "], : Invalid argument\n");
  EXPECT_EQ(TempDir::read(utility_.stored("jdoe", "/Mac" + regular)), "kept");
  EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", "/Mac" + link)));
}

// Reaches the cancel check from three states: before any work, while the throttle holds the run,
// and during a long scripted wait. In each the file must stay unstored although the run ends with
// status 0.
TEST_F(StandInUtilityTest, CancelFileEndsTheRunBeforeAnyFurtherFile) {
  const std::string a = file("a.txt", "a");
  const std::string cancel = control("intCancel", "1");
  const std::string throttle = control("DKThrottle", "100");
  const std::vector<std::string> options = {"--relative", "--chk-cancel=" + cancel, "--bw-file=" + throttle};
  struct Case {
    const char* name;
    std::string script, cancelAtStart, throttleAtStart;
    std::string waitFor;  // the event after which "3" is written; empty: written before the start
  };
  const std::vector<Case> cases = {
      {"cancelled before the start", "", "3", "100", ""},
      {"cancelled while held", "", "1", "-1", "held"},
      {"cancelled while waiting before a file", "slow 600000\n", "1", "100", "waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Records count from 1 and the runs here follow one another, so this is the number the next
    // run will get. It also names the target folder, which keeps a stored file of one case out of
    // another's check.
    const int call = utility_.callCount() + 1;
    utility_.setScript(c.script);
    control("intCancel", c.cancelAtStart);
    control("DKThrottle", c.throttleAtStart);
    const std::string folder = "/Run" + std::to_string(call);
    auto p = process(list({a}), {options, {"/", "jdoe@srv::home" + folder}}, runs_++);
    platform::ProcessResult result;
    ASSERT_TRUE(p->start({}, {}, [&result](const platform::ProcessResult& r) { result = r; }));
    if (!c.waitFor.empty()) {
      // Waiting for the event makes sure the cancel arrives in the state the case is about and not
      // during start-up.
      ASSERT_TRUE(utility_.waitForEvent(call, c.waitFor));
    }
    // "1" lets the run go on and "3" cancels it. In the first case the file already says "3", and
    // this rewrite changes nothing.
    control("intCancel", "3");
    p->waitUntilExit();
    // A cancelled run exits 0 like a finished one, so the status can't tell them apart; the absent
    // file and the recorded event do.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", folder + a)));
    const auto record = utility_.call(call);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->hasEvent("cancelled"));
    EXPECT_TRUE(record->hasEvent("exit 0"));
    // A held run has to go from held straight to cancelled, without being released first.
    EXPECT_FALSE(record->hasEvent("resumed"));
  }
}

TEST_F(StandInUtilityTest, HeldRunWaitsUntilTheThrottleFileChangesThenFinishes) {
  const std::string a = file("a.txt", "a");
  // A throttle of -1 holds the run before its first file, which is why the output is still empty
  // and nothing is stored when the held event is seen.
  const std::string throttle = control("DKThrottle", "-1");
  auto p =
      process(list({a}), {{"--relative", "--bw-file=" + throttle}, {"/", "jdoe@srv::home/Mac"}}, runs_++);
  ASSERT_TRUE(p->start({}, {}, {}));
  ASSERT_TRUE(utility_.waitForEvent(1, "held"));
  EXPECT_EQ(TempDir::read(outputFile(0)), "");
  EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", "/Mac" + a)));

  // The one write both releases the run and sets a rate, so "resumed" and "limit 50" are both
  // expected, in that order.
  control("DKThrottle", "50");
  p->waitUntilExit();
  EXPECT_EQ(utility_.call(1)->events, (std::vector<std::string>{"held", "resumed", "limit 50", "exit 0"}));
  EXPECT_EQ(TempDir::read(utility_.stored("jdoe", "/Mac" + a)), "a");
  EXPECT_EQ(finishedLines(TempDir::read(outputFile(0))).size(), 1u);
}

TEST_F(StandInUtilityTest, ThePercentageInTheThrottleFileLimitsTheRateAndOnlyAWholePercentageDoes) {
  // 1 MiB at a quarter of the full rate takes at least half a second; at full speed no limit applies.
  const std::string big = file("big.bin", std::string(1 << 20, 'b'));
  struct Case {
    std::string throttle;
    std::vector<std::string> events;
    double leastSeconds;
  };
  // 25 sets a limit. The full rate, zero, a number above 100 and a word record no limit event;
  // their least time of 0 can't fail, so those rows rest on the event list.
  const std::vector<Case> cases = {
      {"25", {"limit 25", "exit 0"}, 0.5},
      {"100", {"exit 0"}, 0},
      {"0", {"exit 0"}, 0},
      {"250", {"exit 0"}, 0},
      {"fast", {"exit 0"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throttle);
    const int call = utility_.callCount() + 1;
    // A folder per case makes each run move the whole file. Sent again to the same place it would
    // be in sync, and the time would say nothing about the rate.
    const std::string folder = "/Rate" + std::to_string(call);
    // The time includes starting the process, so it supports a lower bound but no upper one. The
    // steady clock does not jump when the system time is set.
    const auto started = std::chrono::steady_clock::now();
    const auto outcome = upload({big}, {"--relative", "--bw-file=" + control("DKThrottle", c.throttle)},
                                "jdoe@srv::home" + folder);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.result.succeeded()) << outcome.errors;
    EXPECT_EQ(utility_.call(call)->events, c.events);
    EXPECT_GE(took.count(), c.leastSeconds);
    EXPECT_EQ(fs::file_size(utility_.stored("jdoe", folder + big)), 1u << 20);
  }
}

TEST_F(StandInUtilityTest, PauseAndCancelAreReadWhileAFileMovesAndAFileStoppedOnItsWayIsNotStored) {
  // At 1% of the full rate each 64 KiB piece takes most of a second, so the run is surely inside the file
  // when its first unfinished line has been written.
  const std::string big = file("big.bin", std::string(256 * 1024, 'b'));
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled while held" : "resumed");
    const int call = utility_.callCount() + 1;
    // Taken before runs_++ further down, so outputFile(n) names this run's file while it is being
    // polled.
    const int n = runs_;
    const std::string folder = "/Held" + std::to_string(call);
    utility_.setScript("progress 3\n");
    const std::string throttle = control("DKThrottle", "1");
    const std::string cancelFile = control("intCancel", "1");
    auto p = process(list({big}),
                     {{"--relative", "--bw-file=" + throttle, "--chk-cancel=" + cancelFile},
                      {"/", "jdoe@srv::home" + folder}},
                     runs_++);
    ASSERT_TRUE(p->start({}, {}, {}));
    // Polls for up to 6000 times 10 ms, about a minute, until the first progress line is on disk.
    // The ASSERT after the loop tells a line seen from a loop that gave up.
    for (int i = 0; i < 6000 && TempDir::read(outputFile(n)).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(TempDir::read(outputFile(n)).empty());
    // Pauses the run in the middle of the file. At this point there must be no line at 100 and no
    // stored copy, so a partly moved file can't be mistaken for a stored one.
    control("DKThrottle", "-1");
    ASSERT_TRUE(utility_.waitForEvent(call, "held"));
    EXPECT_TRUE(finishedLines(TempDir::read(outputFile(n))).empty());
    EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", folder + big)));

    // The first pass releases the run by putting 100 in the throttle file. The second leaves the
    // throttle at -1 and writes "3" to the cancel file, so the run must watch both files while
    // held.
    control(cancel ? "intCancel" : "DKThrottle", cancel ? "3" : "100");
    p->waitUntilExit();
    const auto events = utility_.call(call)->events;
    if (cancel) {
      EXPECT_EQ(events, (std::vector<std::string>{"limit 1", "held", "cancelled", "exit 0"}));
      EXPECT_TRUE(finishedLines(TempDir::read(outputFile(n))).empty());
      EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", folder + big)));
    } else {
      // "limit 100" is expected here because the rate changed from 1 during the run. A run that
      // starts at 100 records no limit event, as the rate test shows.
      EXPECT_EQ(events, (std::vector<std::string>{"limit 1", "held", "resumed", "limit 100", "exit 0"}));
      EXPECT_EQ(finishedLines(TempDir::read(outputFile(n))).size(), 1u);
      EXPECT_EQ(fs::file_size(utility_.stored("jdoe", folder + big)), 256u * 1024);
    }
  }
}

TEST_F(StandInUtilityTest, ControlCharactersInNamesAreNumericReferencesInTheXmlForm) {
  // The literal is split after \x01 because a hex escape takes as many hex digits as follow:
  // "\x01d" would be the single character 1D and not 01 followed by d.
  const std::string name = std::string("c\x01") + "d\te\x1f\x7f.txt";
  const std::string path = file(name, "odd");
  const auto outcome = upload({path}, {"--relative", "--xml-output"});
  ASSERT_TRUE(outcome.result.succeeded()) << outcome.errors;
  const auto lines = linesOf(outcome.output);
  ASSERT_EQ(lines.size(), 1u) << outcome.output;
  // Looks at the raw line before parsing, since the parser would turn the references back into the
  // characters. The line feed that ends the line was already removed by linesOf().
  for (const char c : lines[0])
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
        << "raw control character in " << lines[0];
  // The references are decimal: 01, 09, 1F and 7F in hex appear as 1, 9, 31 and 127.
  EXPECT_NE(lines[0].find("c&#1;d&#9;e&#31;&#127;.txt"), std::string::npos) << lines[0];
  EXPECT_EQ(parsed(lines[0]).fname(), path.substr(1));
}

TEST_F(StandInUtilityTest, RecordShowsTheUserOfTheRunAndTheOwnerAndModeOfEachSecretFile) {
  const std::string a = file("a.txt", "a");
  const std::string password = work_.write("secrets/password", "encoded");
  // Sets the mode explicitly, so the 0600 compared below does not depend on the umask of the test
  // run.
  ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
  const auto outcome =
      upload({a}, {"--password-file=" + password, "--pvt-key=" + work_.file("secrets/none")});
  ASSERT_TRUE(outcome.result.succeeded());
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->uid, ::geteuid());
  EXPECT_EQ(call->gid, ::getegid());
  // The records follow the order of the options. The key file was never created, and it is still
  // recorded, as missing, without failing the run.
  ASSERT_EQ(call->secretFiles.size(), 2u);
  EXPECT_EQ(call->secretFiles[0].option, "--password-file");
  EXPECT_FALSE(call->secretFiles[0].missing);
  EXPECT_EQ(call->secretFiles[0].uid, ::geteuid());
  EXPECT_EQ(call->secretFiles[0].mode, 0600u);
  EXPECT_EQ(call->secretFiles[1].option, "--pvt-key");
  EXPECT_TRUE(call->secretFiles[1].missing);
}

TEST_F(StandInUtilityTest, RunAsAnotherUserHasThatUsersRights) {
  const passwd* found = ::getpwnam("nobody");
  if (::geteuid() != 0 || found == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  // getpwnam returns storage that a later lookup may overwrite, so the two ids are copied out
  // first.
  const uid_t uid = found->pw_uid;
  const gid_t gid = found->pw_gid;
  utility_.shareWith(uid, gid);
  // The work folder as the engines make it: the user's own, with the user's secret file inside.
  ASSERT_EQ(::chmod(work_.path().c_str(), 0711), 0);
  const std::string mine = file("mine.txt", "mine");
  // Stays root's with mode 0600 and is left out of the ownership change below. It is the file the
  // run has to fail on, and it proves that the run really gave up root's rights.
  const std::string roots = file("roots.txt", "root only");
  ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
  const std::string password = work_.write("secrets/password", "encoded");
  ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
  ASSERT_EQ(::chown(work_.path().c_str(), uid, gid), 0);
  for (const auto& entry : fs::recursive_directory_iterator(work_.path()))
    if (entry.path() != roots) {
      // lchown changes a link itself and would not reach through it to a file elsewhere.
      ASSERT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
  const std::string input = list({mine, roots});
  // The list is written after the ownership loop has passed, so it needs a change of its own.
  ASSERT_EQ(::chown(input.c_str(), uid, gid), 0);

  const auto outcome =
      run(input, {{"--relative", "--password-file=" + password}, {"/", "jdoe@srv::home/Mac"}, {}, "nobody"});
  ASSERT_TRUE(outcome.result.succeeded()) << outcome.result.error;
  const auto call = utility_.call(1);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->uid, uid);
  EXPECT_EQ(call->gid, gid);
  ASSERT_EQ(call->secretFiles.size(), 1u);
  EXPECT_EQ(call->secretFiles[0].uid, uid);
  EXPECT_EQ(call->secretFiles[0].gid, gid);
  EXPECT_EQ(call->secretFiles[0].mode, 0600u);
  // The content shows that the secret was readable with the user's rights, beyond the mode and
  // owner recorded above.
  EXPECT_EQ(call->secrets, (std::vector<std::string>{"--password-file=mode:600 content:encoded"}));

  struct stat info {};
  ASSERT_EQ(::stat(utility_.stored("jdoe", "/Mac" + mine).c_str(), &info), 0);
  // A root-owned copy here would mean that the storing was done with the test's rights instead of
  // the user's.
  EXPECT_EQ(info.st_uid, uid) << "stored by the run's user";
  EXPECT_FALSE(TempDir::exists(utility_.stored("jdoe", "/Mac" + roots)));
  EXPECT_EQ(outcome.errors, "IOERROR [" + roots + "], : Permission denied\n");
}

TEST_F(StandInUtilityTest, RestoresReadTheStoreTheTrashAndVersionsBelowTheSourceRoot) {
  // Seeds the store directly, with a different text in each place, so the restored content tells
  // which place was read. Current files lie under server/user/module, versions under .versions
  // with the number as file name, and deleted files under .trash.
  utility_.dir().write("server/jdoe/home/a/Docs/x.txt", "current");
  utility_.dir().write("server/.versions/jdoe/home/a/Docs/x.txt/1", "first");
  utility_.dir().write("server/.trash/jdoe/home/a/Docs/t.txt", "trashed");
  utility_.dir().write("server/jdoe/dunmeer/Mac/a/r.txt", "older account");
  // landed is the path expected below the restore location, empty where nothing may arrive; errors
  // is the whole expected error file.
  struct Case {
    const char* name;
    std::string line, source;
    std::vector<std::string> options;
    std::string landed, content, errors;
  };
  // A listed line is read below the path in the source: "/Docs//x.txt" under home//a means
  // home/a/Docs/x.txt, the doubled slashes counting as one. --relative keeps the folders,
  // --no-relative just the base name. The ending _DKVER001 selects version 1 and is dropped from
  // the restored name, so that row yields x.txt with "first".
  const std::vector<Case> cases = {
      {"a folder's files below its parent",
       "/Docs//x.txt",
       "jdoe@srv::home//a",
       {"--relative"},
       "Docs/x.txt",
       "current",
       ""},
      {"files without a common parent",
       "/a/Docs/x.txt",
       "jdoe@srv::home/",
       {"--no-relative"},
       "x.txt",
       "current",
       ""},
      {"from the trash",
       "/a/Docs/t.txt",
       "jdoe@srv::home/",
       {"--trash", "--no-relative"},
       "t.txt",
       "trashed",
       ""},
      {"an earlier version",
       "/a/Docs/x.txt_DKVER001",
       "jdoe@srv::home/",
       {"--no-relative"},
       "x.txt",
       "first",
       ""},
      {"an older account's module",
       "/a/r.txt",
       "jdoe@localhost::dunmeer/Mac",
       {"--relative", "-v", "-t"},
       "a/r.txt",
       "older account",
       ""},
      {"a file the store lacks",
       "/a/Docs/none.txt",
       "jdoe@srv::home/",
       {"--no-relative"},
       "",
       "",
       "IOERROR [/a/Docs/none.txt], : No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // run() raises runs_, so each case restores into a new empty folder. The is_empty check for
    // the absent file depends on that.
    const std::string location = work_.file("restore-" + std::to_string(runs_));
    fs::create_directories(location);
    auto options = c.options;
    options.push_back("--xml-output");
    const auto outcome = run(list({c.line}), {options, {c.source, location}, {{"RSYNC_PASSWORD", "pw"}}});
    ASSERT_TRUE(outcome.result.succeeded());
    EXPECT_EQ(outcome.errors, c.errors);
    if (c.landed.empty()) {
      EXPECT_TRUE(fs::is_empty(location));
      continue;
    }
    EXPECT_EQ(TempDir::read(location + "/" + c.landed), c.content);
    const auto finished = finishedLines(outcome.output);
    ASSERT_EQ(finished.size(), 1u) << outcome.output;
    // Uploads drop the leading slash from fname, but restore lines keep the entry as listed,
    // including its doubled slash or version ending.
    EXPECT_EQ(finished.begin()->first, c.line) << "a restore line keeps the listed name";
    EXPECT_EQ(finished.begin()->second.trf_type(), "FULL");
  }
  EXPECT_EQ(utility_.call(1)->command, "restore");
}

TEST_F(StandInUtilityTest, LocalDestinationLinesNameTheStoredCopyThatARestoreReadsBack) {
  const std::string a = file("Docs/a.txt", "local copy");
  const std::string destination = work_.file("Disk/VelmorLocal/jdoe");
  // Shared by both uploads, so that the second differs in nothing and must find the file in sync.
  const std::vector<std::string> options = {
      "--no-versions",   "--portable", "--portable-dest=" + destination + "/",
      "--nick-name=Mac", "--relative", "--xml-output"};
  const auto first = upload({a}, options, "jdoe@srv::home");
  ASSERT_TRUE(first.result.succeeded());
  const auto finished = finishedLines(first.output);
  ASSERT_EQ(finished.count(a), 1u) << "a local destination's fname is the path as listed: " << first.output;
  const auto& line = finished.at(a);
  EXPECT_EQ(line.trf_type(), "FULL");
  EXPECT_EQ(line.file_ver(), "1");
  EXPECT_EQ(line.mpc(), "Mac");
  // These optionals are dereferenced below to build the stored path, so their absence has to end
  // the test here.
  ASSERT_TRUE(line.enc_name() && line.folder_id() && line.mod_time() && line.chk());
  EXPECT_FALSE(line.chk()->empty());
  // The second upload of the unchanged file must have no line of type FULL.
  EXPECT_EQ(upload({a}, options, "jdoe@srv::home").output.find("FULL"), std::string::npos);

  const std::string location = work_.file("restored");
  // Built from the finished line alone, as mpc, folder_id and enc_name, for example "/Mac/"
  // followed by the folder's id and the stored name. The restore then has to find the copy and
  // give it back its own name, a.txt.
  const std::string stored = "/" + *line.mpc() + "/" + *line.folder_id() + "/" + *line.enc_name();
  const auto restored =
      run(list({stored}), {{"--portable", "--portable-dest=" + destination + "/", "--no-relative"},
                           {"jdoe@srv::home" + destination + "///", location}});
  ASSERT_TRUE(restored.result.succeeded());
  EXPECT_EQ(restored.errors, "");
  EXPECT_EQ(TempDir::read(location + "/a.txt"), "local copy");
}

TEST_F(StandInUtilityTest, OlderAccountRunsNeedThePasswordInTheEnvironmentAndAWholeBandwidthLimit) {
  const std::string a = file("a.txt", "a");
  const std::vector<std::string> rsync = {"-v", "-t", "--compress", "--inplace", "--progress", "--relative"};
  struct Case {
    const char* name;
    std::string limit;
    bool password;
    int status;
    std::string errors;
  };
  // The negative limit comes with a password, so its failure can be put down to the limit alone.
  // Both failing rows have a status of their own, 5 and 1, and store nothing.
  const std::vector<Case> cases = {
      {"through the tunnel", "--bwlimit=32765", true, 0, ""},
      {"no password", "--bwlimit=32765", false, 5, "@ERROR: auth failed on module dunmeer\n"},
      {"a paused rate", "--bwlimit=-328", true, 1, "rsync: --bwlimit=-328: invalid bandwidth limit\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = rsync;
    options.push_back(c.limit);
    std::map<std::string, std::string> environment;
    // The space in the value shows that the environment carries the password in one piece.
    if (c.password) environment["RSYNC_PASSWORD"] = "pass word";
    // A user per case gives a separate store, so the check for the stored file can't see one left
    // by an earlier case.
    const std::string user = std::string("u") + std::to_string(runs_);
    const auto outcome = run(list({a}), {options, {"/", user + "@localhost::dunmeer/Mac"}, environment});
    EXPECT_EQ(outcome.result.exitStatus, c.status);
    EXPECT_EQ(outcome.errors, c.errors);
    // The third argument selects the older accounts' module instead of home.
    EXPECT_EQ(TempDir::exists(utility_.stored(user, "/Mac" + a, "dunmeer")), c.status == 0);
  }
}

TEST_F(StandInUtilityTest, ScriptDirectivesShapeOutputErrorsAndExit) {
  const std::string a = file("a.txt", "aaaa");
  const std::string b = file("b.txt", "bb");
  // The same run unshaped, as the reference for the shaped output.
  const std::string plain = upload({a, b}, {"--relative"}, "ref@srv::home/Mac").output;
  ASSERT_EQ(finishedLines(plain).size(), 2u);
  struct Case {
    std::string script;
    int status;
    std::vector<bool> stored;  // a, b
    std::string errors;
    std::string output;  // expected whole output; "plain" for the unshaped one
  };
  // "error" stops the run before its first file, yet leaves the status 0 unless an exit line
  // follows. "error-after 1" and "output-after 1" stop it after one file, so a is stored and b is
  // not. A plain exit does all the work and changes just the status. "raw 80ff0a" puts those three
  // bytes first, 0a being the line feed. A directive with an unusable value ends the run with
  // status 2 and nothing stored.
  const std::vector<Case> cases = {
      {"split 7 1\n", 0, {true, true}, "", "plain"},
      {"nolf\n", 0, {true, true}, "", plain.substr(0, plain.size() - 1)},
      {"raw 80ff0a\n", 0, {true, true}, "", "\x80\xff\n" + plain},
      {"error-after 1 quota exceeded\n", 0, {true, false}, "quota exceeded\n", linesOf(plain)[0] + "\n"},
      {"error Password mismatch\nexit 4\n", 4, {false, false}, "Password mismatch\n", ""},
      {"exit 3\n", 3, {true, true}, "", "plain"},
      {"1: exit 9\n", 0, {true, true}, "", "plain"},  // only for the first run, which was the reference
      {"search: exit 9\nupload: exit 7\n", 7, {true, true}, "", "plain"},  // only for runs of that command
      {"output vdzts error: connection refused\n",
       0,
       {true, true},
       "",
       "vdzts error: connection refused\n" + plain},
      {"output-after 1 vdzts error: write failed\n",
       0,
       {true, false},
       "",
       linesOf(plain)[0] + "\nvdzts error: write failed\n"},
      {"error encryption verification failed\n", 0, {false, false}, "encryption verification failed\n", ""},
      {"slow often\n", 2, {false, false}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    utility_.setScript(c.script);
    // Each its own account, so stored bytes, and so the lines, match the reference run's.
    const auto outcome = upload({a, b}, {"--relative"}, "ref@srv::home/Run" + std::to_string(runs_));
    // The target was named with runs_ before run() raised it, so the folder of the run just made
    // is one lower: the first case uses Run1 and leaves runs_ at 2.
    const std::string folder = "/Run" + std::to_string(runs_ - 1);
    EXPECT_EQ(outcome.result.exitStatus, c.status);
    EXPECT_EQ(TempDir::exists(utility_.stored("ref", folder + a)), c.stored[0]);
    EXPECT_EQ(TempDir::exists(utility_.stored("ref", folder + b)), c.stored[1]);
    EXPECT_EQ(outcome.errors, c.errors);
    // Offsets count the account's stored bytes, which grow with every run: compare the rest.
    const auto withoutOffsets = [](std::string text) {
      // Blanks the 15 characters after "[" and leaves lines of other forms as they are. The
      // replacement has the same length, so positions stay valid, and the size test keeps it
      // inside the text. The break is needed for a last line without a line feed: npos + 1 is 0,
      // and the loop would start over from the top.
      for (std::size_t start = 0; start < text.size(); start = text.find('\n', start) + 1) {
        if (text[start] == '[' && text.size() > start + 16) text.replace(start + 1, 15, 15, ' ');
        if (text.find('\n', start) == std::string::npos) break;
      }
      return text;
    };
    EXPECT_EQ(withoutOffsets(outcome.output), withoutOffsets(c.output == "plain" ? plain : c.output));
  }
}

TEST_F(StandInUtilityTest, HangingRunKeepsRunningUntilKilled) {
  utility_.setScript("hang\n");
  const std::string a = file("a.txt", "a");
  auto p = process(list({a}), {{"--relative"}, {"/", "jdoe@srv::home/Mac"}}, runs_++);
  platform::ProcessResult result;
  ASSERT_TRUE(p->start({}, {}, [&result](const platform::ProcessResult& r) { result = r; }));
  // The event comes after the files are done, so the output can be read while the process is still
  // alive.
  ASSERT_TRUE(utility_.waitForEvent(1, "hanging"));
  EXPECT_EQ(finishedLines(TempDir::read(outputFile(0))).size(), 1u) << "the work is done before the hang";
  // SIGKILL can't be caught, so the run has no chance to record an exit. The result must report
  // the signal, and the record must lack "exit 0".
  ASSERT_TRUE(p->sendSignal(SIGKILL));
  p->waitUntilExit();
  EXPECT_EQ(result.terminationSignal, SIGKILL);
  EXPECT_FALSE(utility_.call(1)->hasEvent("exit 0"));
}

TEST_F(StandInUtilityTest, RunsStartedTogetherEachKeepARecordOfTheirOwn) {
  const std::string a = file("a.txt", "a");
  std::vector<std::unique_ptr<platform::Process>> processes;
  for (int i = 0; i < 4; ++i) {
    processes.push_back(
        process(list({a}), {{"--relative"}, {"/", "jdoe@srv::home/Run" + std::to_string(i)}}, runs_++));
    ASSERT_TRUE(processes.back()->start({}, {}, {}));
  }
  for (auto& p : processes) p->waitUntilExit();
  ASSERT_EQ(utility_.callCount(), 4);
  std::vector<std::string> targets;
  for (int n = 1; n <= 4; ++n) targets.push_back(utility_.call(n)->arguments.back());
  // Which run gets which record number depends on scheduling, so the targets are sorted before
  // comparing. Two runs sharing one record would show as a wrong count or a repeated target.
  std::sort(targets.begin(), targets.end());
  EXPECT_EQ(targets, (std::vector<std::string>{"jdoe@srv::home/Run0", "jdoe@srv::home/Run1",
                                               "jdoe@srv::home/Run2", "jdoe@srv::home/Run3"}));
}

}  // namespace

namespace {

TEST_F(StandInUtilityTest, SearchesListWhatIsStoredBelowTheRootWithVersionsTrashAndSnapshots) {
  // Stored the way the product stores them: x.txt twice (two versions), y.txt once.
  const std::string source = work_.file("src");
  file("a/Docs/x.txt", "one");
  file("a/Docs/sub/y.txt", "why");
  const std::string both = list({"/a/Docs/x.txt", "/a/Docs/sub/y.txt"});
  ASSERT_TRUE(run(both, {{"--relative"}, {source, "jdoe@srv::home"}}).result.succeeded());
  // x.txt grows from 3 to 4 bytes and gets a second version; y.txt is sent again unchanged and
  // stays at one.
  file("a/Docs/x.txt", "two!");
  ASSERT_TRUE(run(both, {{"--relative"}, {source, "jdoe@srv::home"}}).result.succeeded());
  utility_.dir().write("server/.trash/jdoe/home/a/Docs/t.txt", "gone");
  // The snapshot cases rest on these times. An end of 2000 falls between x.txt's versions at 1000
  // and 3000 and must show version 1 with 3 bytes, while an end of 500 comes before everything and
  // must show nothing.
  setModificationTime(utility_.version("jdoe", "/a/Docs/x.txt", 1), 1000);
  setModificationTime(utility_.version("jdoe", "/a/Docs/x.txt", 2), 3000);
  setModificationTime(utility_.version("jdoe", "/a/Docs/sub/y.txt", 1), 1000);

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> hits;  // "fname size file_ver in_trash restype"
  };
  // "/a/Docs/x.txt 4 2 0 F" reads as 4 bytes, version 2, not in the trash, a file. Folders end in
  // a slash with size 0 and type D, and --file leaves them out.
  const std::vector<Case> cases = {
      {"files", {"--search", "--file"}, {"/a/Docs/sub/y.txt 3 1 0 F", "/a/Docs/x.txt 4 2 0 F"}},
      {"files and folders",
       {"--search"},
       {"/a/Docs/sub/ 0 1 0 D", "/a/Docs/sub/y.txt 3 1 0 F", "/a/Docs/x.txt 4 2 0 F"}},
      {"the trash", {"--search", "--trash"}, {"/a/Docs/t.txt 4 1 1 F"}},
      {"a snapshot between the versions",
       {"--snap-shot2", "--snapshot-sdate=0", "--snapshot-edate=2000", "--search", "--file"},
       {"/a/Docs/sub/y.txt 3 1 0 F", "/a/Docs/x.txt 3 1 0 F"}},
      {"a snapshot as the restore search asks for it, without --search",
       {"--all", "--snap-shot2", "--snapshot-sdate=0", "--snapshot-edate=2000"},
       {"/a/Docs/sub/ 0 1 0 D", "/a/Docs/sub/y.txt 3 1 0 F", "/a/Docs/x.txt 3 1 0 F"}},
      {"a snapshot before anything was stored",
       {"--snap-shot2", "--snapshot-edate=500", "--search", "--file"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = c.options;
    options.insert(options.begin(), {"--timeout=900", "--case", "--xml-output", "--encode"});
    // Uses runs_ without raising it; the increment comes when the output is read below. The search
    // is built by hand because process() would add a --files-from list, which a search doesn't
    // have.
    options.push_back("--o=" + outputFile(runs_));
    options.push_back("--e=" + errorFile(runs_));
    // The root and an empty key joined as the search sends them: two slashes.
    auto args = options;
    args.push_back("jdoe@srv::home//a/Docs/");
    platform::Process search(StandInUtility::program(), args);
    search.setInheritEnvironment(true);
    ASSERT_TRUE(search.run().succeeded());
    std::vector<std::string> hits;
    for (const auto& line : attributeLines(TempDir::read(outputFile(runs_++)))) {
      // A map holds a name at most once, so a sum of 2 means that both attributes are there.
      EXPECT_EQ(line.count("mod_time") + line.count("ref_id"), 2u);
      hits.push_back(line.at("fname") + " " + line.at("size") + " " + line.at("file_ver") + " " +
                     line.at("in_trash") + " " + line.at("restype"));
    }
    EXPECT_EQ(hits, c.hits);
  }
}

TEST_F(StandInUtilityTest, DatabaseProbeAnswersTheStoredBytesOrTheScriptedSize) {
  utility_.dir().write("server/jdoe/home/Mac/a.bin", std::string(1234, 'a'));
  // The first pass reports the real size of the one stored file. The scripted size is larger than
  // 32 bits can hold and is compared as text, so a narrowed number would show.
  for (const auto& [script, size] : std::vector<std::pair<std::string, std::string>>{
           {"", "1234"}, {"db-size 5000000001\n", "5000000001"}}) {
    SCOPED_TRACE(script);
    utility_.setScript(script);
    platform::Process probe(StandInUtility::program(),
                            {"--db-type2", "--password-file=/nonexistent", "--encode", "--port=443",
                             "--proxy=", "jdoe@srv::home/"});
    probe.setInheritEnvironment(true);
    const auto result = probe.run();
    ASSERT_TRUE(result.succeeded());
    Attributes answer;
    // The probe has no --o option, so the answer is taken from standard output, where it is the
    // last line.
    ASSERT_EQ(DKSYNCParser::ParseLineStr(linesOf(result.output).back(), answer, 5), DKSYNCParser::kParsed);
    EXPECT_EQ(answer.values["message"], "SUCCESS");
    EXPECT_EQ(answer.values["size"], size);
  }
}

TEST_F(StandInUtilityTest, SyncCheckListsTheChangesAfterTheGivenIndexAndRefusesAnotherDevice) {
  utility_.setServerIndexFacts("jdoe", "1700000000000000000", "dev-7");
  // Indexes 40 to 42 surround the value asked for: a check from 40 must leave out 40 itself and
  // list 41 and 42.
  utility_.addServerChange("jdoe", 40, "F", "/Users/a/old.txt");
  utility_.addServerChange("jdoe", 41, "F", "/Users/a/new file.txt");
  utility_.addServerChange("jdoe", 42, "D", "/Users/a/Docs/");
  struct Case {
    const char* name;
    std::string index;
    std::string device;
    std::vector<std::string> lines;  // "index restype fname last_recreate_time"
    std::string errors;
  };
  // With nothing newer than 42 there is still one line, giving the index and the recreate time but
  // neither type nor name, hence the two dashes. Another device gets no lines, an error text and a
  // failing status.
  const std::vector<Case> cases = {
      {"after 40", "40", "dev-7",
       {"41 F /Users/a/new file.txt 1700000000000000000", "42 D /Users/a/Docs/ 1700000000000000000"}, ""},
      {"nothing new", "42", "dev-7", {"42 - - 1700000000000000000"}, ""},
      {"another device", "40", "dev-8", {}, "Invalid device id\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = runs_++;
    platform::Process check(StandInUtility::program(),
                            {"--encode", "--xml-output", "--port=443", "--search", "--file-index64=" + c.index,
                             "--app-index64", "--device-id=" + c.device, "--o=" + outputFile(n),
                             "--e=" + errorFile(n), "jdoe@srv::home/", "--password-file=/nonexistent"});
    check.setInheritEnvironment(true);
    EXPECT_EQ(check.run().succeeded(), c.errors.empty());
    std::vector<std::string> lines;
    for (const auto& line : attributeLines(TempDir::read(outputFile(n)))) {
      // The map is const here, so operator[] can't be used; an absent attribute becomes "-" and
      // shows in the comparison.
      const auto field = [&line](const char* key) { return line.count(key) ? line.at(key) : std::string("-"); };
      lines.push_back(field("index") + " " + field("restype") + " " + field("fname") + " " +
                      field("last_recreate_time"));
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(TempDir::read(errorFile(n)), c.errors);
  }
}

TEST_F(StandInUtilityTest, DeletionRemovesListedFilesAndFoldersAndReportsWhatTheServerLacks) {
  utility_.dir().write("server/jdoe/home/a/x & y.txt", "x");
  utility_.dir().write("server/jdoe/home/a/keep.txt", "k");
  // Lies two levels below /d, which is listed as a folder, so its removal shows that the deletion
  // takes the whole tree.
  utility_.dir().write("server/jdoe/home/d/sub/z.txt", "z");
  // No --o: the delete run writes to standard output and standard error, as the daemon reads it.
  platform::Process deletion(StandInUtility::program(),
                             {"--delete-items", "--no-relative",
                              "--files-from=" + list({"/a/x & y.txt", "/d", "/gone.txt", "/../a/keep.txt"}),
                              "jdoe@srv::home/"});
  deletion.setInheritEnvironment(true);
  const auto result = deletion.run();
  // The two bad entries are reported on standard error, but the run as a whole still succeeds.
  ASSERT_TRUE(result.succeeded()) << result.error;
  std::vector<std::string> deleted;
  std::string total;
  for (const auto& line : linesOf(result.output)) {
    Attributes attributes;
    if (line.rfind("<", 0) != 0 || DKSYNCParser::ParseLineStr(line, attributes, 4) != DKSYNCParser::kParsed)
      continue;
    if (attributes.values["op"] == "deleted") deleted.push_back(attributes.values["fname"]);
    // count() comes first because operator[] would add an empty entry and overwrite a total
    // already found.
    if (attributes.values.count("tot_items_deleted")) total = attributes.values["tot_items_deleted"];
  }
  EXPECT_EQ(deleted, (std::vector<std::string>{"/a/x & y.txt", "/d"}));
  // Counts listed items: one file and the folder /d, without the file inside it.
  EXPECT_EQ(total, "2");
  EXPECT_NE(result.error.find("IOERROR [/gone.txt], : Reason: No such file or directory"),
            std::string::npos)
      << result.error;
  EXPECT_NE(result.error.find("IOERROR [/../a/keep.txt]"), std::string::npos);
  EXPECT_FALSE(fs::exists(utility_.stored("jdoe", "/a/x & y.txt")));
  EXPECT_FALSE(fs::exists(utility_.stored("jdoe", "/d")));
  // "/../a/keep.txt" would lead to this file if the ".." were simply dropped, so its survival
  // shows that the entry was refused.
  EXPECT_TRUE(fs::exists(utility_.stored("jdoe", "/a/keep.txt")));
  EXPECT_EQ(utility_.call(1)->command, "delete");
}

}  // namespace
