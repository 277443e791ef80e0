#include "common/logging/DKBackupProgressLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/logging/LogFileBuffer.h"
#include "common/logging/LogFiles.h"
#include "tests/common/logging/LoggingFixture.h"

namespace {

using velmor::DKBackupProgressLogger;
using Logger = DKBackupProgressLogger;

class DKBackupProgressLoggerTest : public testsupport::LoggingFixture {
 protected:
  std::string date() const { return testsupport::kBufferedTestDate; }
  DKBackupProgressLogger logger_{clock_};
};

TEST_F(DKBackupProgressLoggerTest, LineFormsOfEachFile) {
  services_->setDunmeerUserName("old@example.com");
  services_->setVelmorUserName("new@example.com");
  logger_.logDaemonTrace("Started for OLD@example.com", true);
  logger_.logDaemonSession("Backup started ::Dunmeer", true);
  logger_.writeSessionLog("Files backed up: 12", path("session.log"), true);
  logger_.logRemoteTrace("channel for old@example.com ::dunmeer", true);
  EXPECT_EQ(read(path("DaemonTraceFilePath")), date() + " : Started for new@example.com \n");
  EXPECT_EQ(read(path("ScheduledBackupLog")), "Information : " + date() + " : Backup started ::velmor \n");
  EXPECT_EQ(read(path("session.log")), "Files backed up: 12\n");
  EXPECT_EQ(read(path("RemoteTraceFile")), date() + " : channel for old@example.com ::dunmeer \n");
}

// Pending lines are rewritten with the names of the moment each was logged: a line rewritten later in the
// same buffer leaves the lines before it as they were, and a change of the names shows from the next line.
TEST_F(DKBackupProgressLoggerTest, EachPendingLineIsRewrittenWithTheNamesOfItsMoment) {
  logger_.logDaemonTrace("first for old@example.com ::DUNMEER", false);
  services_->setDunmeerUserName("old@example.com");
  services_->setVelmorUserName("new@example.com");
  logger_.logDaemonTrace("second for OLD@example.com", false);
  logger_.logDaemonTrace("third, no name", false);
  std::thread([&] { services_->setDunmeerUserName("other@example.com"); }).join();
  logger_.logDaemonTrace("fourth for old@example.com and Other@example.com", true);
  EXPECT_EQ(read(path("DaemonTraceFilePath")), date() + " : first for old@example.com ::velmor \n" + date() +
                                                   " : second for new@example.com \n" + date() +
                                                   " : third, no name \n" + date() +
                                                   " : fourth for old@example.com and new@example.com \n");
}

TEST_F(DKBackupProgressLoggerTest, EveryTraceMethodWritesItsOwnFile) {
  const std::vector<std::pair<std::string, std::function<void(Logger&, const char*)>>> traces = {
      {"InteractiveTraceFilePath", [](Logger& l, const char* m) { l.logInteractiveTrace(m, true); }},
      {"OperationTraceFilePath", [](Logger& l, const char* m) { l.logOperationTrace(m, true); }},
      {"AppInterfaceTraceFilePath", [](Logger& l, const char* m) { l.logAppInterfaceTrace(m, true); }},
      {"DeduplicationTraceFilePath", [](Logger& l, const char* m) { l.logDedupTrace(m, true); }},
      {"ScheduleTraceFilePath", [](Logger& l, const char* m) { l.logScheduleTrace(m, true); }},
      {"PostRequestTraceFilePath", [](Logger& l, const char* m) { l.postRequestTrace(m, true); }},
      {"SyncInteractiveSessionLogFilePath", [](Logger& l, const char* m) { l.logSyncInteractiveSession(m, true); }},
      {"InteractiveSessionLog", [](Logger& l, const char* m) { l.logDunmeerSession(m, true); }},
  };
  for (const auto& [key, log] : traces) {
    log(logger_, key.c_str());
    const std::string text = read(path(key));
    EXPECT_NE(text.find(" : " + key + " \n"), std::string::npos) << key;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << key;
  }
}

TEST_F(DKBackupProgressLoggerTest, PendingLinesAreWrittenAtTheThreshold) {
  // The trace line adds the date, " : " and " \n" to the message.
  const std::size_t frame = std::string(date()).size() + 5;
  struct Case {
    std::size_t total;
    bool written;
  };
  for (const Case c : {Case{51'199, false}, Case{51'200, true}}) {
    Logger logger(clock_);
    const std::string file = path("DaemonTraceFilePath");
    ::unlink(file.c_str());
    logger.logDaemonTrace(std::string(c.total - frame, 'x'), false);
    EXPECT_EQ(exists(file), c.written) << c.total;
    if (c.written) {
      EXPECT_EQ(sizeOf(file), c.total);
    }
  }
  // Characters are UTF-16 units: 25,600 two-unit characters fill the buffer.
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::string message;
  for (std::size_t i = 0; i < 25'600; ++i) message += emoji;
  logger_.writeSessionLog(message, path("units.log"), false);
  EXPECT_TRUE(exists(path("units.log")));
  // Two-byte characters past the threshold in bytes but not in units stay pending, line after line, until
  // the units reach it.
  const std::string wide = "\xC3\xA9";  // one unit
  std::string half;
  for (std::size_t i = 0; i < 30'000 - 1; ++i) half += wide;  // with its newline: 30,000 units
  logger_.writeSessionLog(half, path("wide.log"), false);
  for (int i = 0; i < 21; ++i) logger_.writeSessionLog(std::string(999, 'x'), path("wide.log"), false);
  EXPECT_FALSE(exists(path("wide.log")));  // 51,000 units in 81,000 bytes
  logger_.writeSessionLog(std::string(199, 'x'), path("wide.log"), false);
  EXPECT_TRUE(exists(path("wide.log")));
}

TEST_F(DKBackupProgressLoggerTest, MissingAndEmptyMessages) {
  const std::string trace = path("InteractiveTraceFilePath");
  logger_.logInteractiveTrace("pending", false);
  logger_.logInteractiveTrace(std::nullopt, true);  // a missing message writes nothing
  EXPECT_FALSE(exists(trace));
  logger_.logInteractiveTrace("", true);  // an empty one writes what is pending, adding nothing
  EXPECT_EQ(read(trace), date() + " : pending \n");

  logger_.logRemoteTrace("remote", false);
  logger_.logRemoteTrace(std::nullopt, true);  // the remote trace writes on a missing message too
  EXPECT_EQ(read(path("RemoteTraceFile")), date() + " : remote \n");

  logger_.logDaemonSession(std::nullopt, true);
  EXPECT_FALSE(exists(path("ScheduledBackupLog")));
  logger_.logSyncInteractiveSession(std::nullopt, true);
  EXPECT_EQ(read(path("SyncInteractiveSessionLogFilePath")), "Information : " + date() + " : (null) \n");

  logger_.writeSessionLog("one", path("s.log"), false);
  logger_.writeSessionLog("", path("s.log"), false);
  logger_.writeSessionLog(std::nullopt, path("s.log"), false);  // a missing message writes the file's lines
  EXPECT_EQ(read(path("s.log")), "one\n\n");
}

TEST_F(DKBackupProgressLoggerTest, EachFileKeepsItsOwnPendingLines) {
  logger_.logDaemonSession("scheduled line", false);
  logger_.logDunmeerSession("interactive line", true);
  EXPECT_EQ(read(path("InteractiveSessionLog")), "Information : " + date() + " : interactive line \n");
  EXPECT_FALSE(exists(path("ScheduledBackupLog")));
  logger_.logDaemonSessionforDKCleanup("cleanup for ALICE", true, "alice");
  EXPECT_EQ(read(path("ScheduledBackupLog")), "Information : " + date() + " : scheduled line \n" +
                                                   "Information : " + date() + " : cleanup for alice \n");
  logger_.writeSessionLog("a", path("a.log"), false);
  logger_.writeSessionLog("b", path("b.log"), false);
  logger_.writeSessionLog(std::nullopt, path("a.log"), false);
  EXPECT_EQ(read(path("a.log")), "a\n");
  logger_.refreshSessionLogBuffer();
  logger_.writeSessionLog(std::nullopt, path("b.log"), false);
  EXPECT_FALSE(exists(path("b.log")));
}

TEST_F(DKBackupProgressLoggerTest, GrownFileIsMovedAsideUnlessRetained_IntoSeveralKeptGenerations) {
  const std::string file = path("DeduplicationTraceFilePath");
  struct Case {
    std::uint64_t size;
    bool retain;
    bool rotated;
  };
  for (const Case c : {Case{204'800, false, false}, Case{204'801, false, true}, Case{900'000, true, false}}) {
    setRetainLogs(c.retain);
    ::unlink(velmor::rotatedLogPath(file).c_str());
    writeFile(file, std::string(c.size, 'o'));
    logger_.logDedupTrace(std::nullopt, false);  // the check runs after a missing message too
    EXPECT_EQ(exists(velmor::rotatedLogPath(file)), c.rotated) << c.size;
    EXPECT_EQ(sizeOf(file), c.rotated ? 0u : c.size) << c.size;
  }
  // Later rotations move the kept files one generation further; past the last, the oldest goes.
  setRetainLogs(false);
  for (int generation = 1; generation <= velmor::kKeptLogGenerations; ++generation)
    ::unlink(velmor::rotatedLogPath(file, generation).c_str());
  const std::string fills = "abcdefg";
  for (const char fill : fills) {
    writeFile(file, std::string(204'801, fill));
    logger_.logDedupTrace(std::nullopt, false);
  }
  for (int generation = 1; generation <= velmor::kKeptLogGenerations; ++generation)
    EXPECT_EQ(read(velmor::rotatedLogPath(file, generation)), std::string(204'801, fills[fills.size() - generation]))
        << generation;
  EXPECT_FALSE(exists(velmor::rotatedLogPath(file, velmor::kKeptLogGenerations + 1)));
  EXPECT_FALSE(exists(file));
  logger_.logDedupTrace("after", true);
  EXPECT_EQ(read(file), date() + " : after \n");
  // A write that takes the file past the limit moves it aside at once.
  writeFile(file, std::string(204'790, 'w'));
  logger_.logDedupTrace("pushes it over", true);
  EXPECT_EQ(sizeOf(velmor::rotatedLogPath(file)), 204'790u + std::string(date()).size() + 19);
  EXPECT_FALSE(exists(file));
}

TEST_F(DKBackupProgressLoggerTest, RemoteTraceIsNeverMoved) {
  writeFile(path("RemoteTraceFile"), std::string(300'000, 'r'));
  logger_.logRemoteTrace("x", true);
  EXPECT_FALSE(exists(velmor::rotatedLogPath(path("RemoteTraceFile"))));
}

TEST_F(DKBackupProgressLoggerTest, FailedWriteKeepsLinesUntilTheFileCanBeWritten) {
  const std::string folder = path("missing");
  const std::string file = folder + "/op.log";
  logger_.writeSessionLog("first", file, true);
  logger_.writeSessionLog("second", file, true);
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  logger_.writeSessionLog("third", file, true);
  EXPECT_EQ(read(file), "first\nsecond\nthird\n");
}

TEST(LogFileBufferTest, FailedWritesKeepABoundedTailOfWholeLines) {
  velmor::LogFileBuffer buffer;
  const std::string line = std::string(999, 'z') + "\n";
  for (int i = 0; i < 3000; ++i) buffer.append(line);
  EXPECT_FALSE(buffer.writeTo("/nonexistent-folder-for-test/x.log"));
  EXPECT_LE(buffer.text().size(), velmor::LogFileBuffer::kMaxPendingBytes);
  EXPECT_GT(buffer.text().size(), velmor::LogFileBuffer::kMaxPendingBytes - line.size());
  EXPECT_EQ(buffer.text().substr(0, line.size()), line);  // starts at a line's beginning
  EXPECT_EQ(buffer.pendingCharacters(), buffer.text().size());
}

TEST_F(DKBackupProgressLoggerTest, FlushAllWritesEveryPendingFileAndFilesAre0640) {
  logger_.logOperationTrace("op", false);
  logger_.writeSessionLog("sess", path("p.log"), false);
  logger_.writeSessionLogforDKCleanup("cleanup", path("c.log"), false, "bob");
  logger_.flushAll();
  EXPECT_EQ(read(path("OperationTraceFilePath")), date() + " : op \n");
  EXPECT_EQ(read(path("p.log")), "sess\n");
  EXPECT_EQ(read(path("c.log")), "cleanup\n");
  struct stat st {};
  ASSERT_EQ(::stat(path("p.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0600, 0600u);
  EXPECT_EQ(st.st_mode & 0777 & ~0640u, 0u);  // at most readable by the group, nothing for others
}

TEST_F(DKBackupProgressLoggerTest, SymlinkAtTheLogPathIsNotFollowed) {
  const std::string target = path("target");
  writeFile(target, "keep");
  ASSERT_EQ(::symlink(target.c_str(), path("DaemonTraceFilePath").c_str()), 0);
  logger_.logDaemonTrace("x", true);
  EXPECT_EQ(read(target), "keep");
}

TEST_F(DKBackupProgressLoggerTest, ManyThreadsLoseAndInterleaveNoLine) {
  constexpr int kThreads = 16;
  constexpr int kLines = 2000;
  const std::vector<std::string> keys = {"DaemonTraceFilePath", "InteractiveTraceFilePath",
                                         "ScheduleTraceFilePath"};
  setRetainLogs(true);  // every line stays in the one file
  {
    Logger logger(clock_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int n = 0; n < kLines; ++n) {
          const std::string message = "t" + std::to_string(t) + " n" + std::to_string(n) + " " +
                                      std::string(static_cast<std::size_t>(n % 50), '.');
          const bool flush = n % 97 == 0;
          switch ((t + n) % 4) {
            case 0: logger.logDaemonTrace(message, flush); break;
            case 1: logger.logInteractiveTrace(message, flush); break;
            case 2: logger.logScheduleTrace(message, flush); break;
            default: logger.writeSessionLog(message, "", flush); logger.logDaemonTrace(message, flush); break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }  // the logger writes what is pending when it goes
  std::map<int, int> nextOfThread[3];
  std::size_t total = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    std::istringstream in(read(path(keys[k])));
    std::string line;
    while (std::getline(in, line)) {
      ++total;
      const std::string prefix = date() + std::string(" : t");
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
      int t = -1;
      int n = -1;
      ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d n%d", &t, &n), 2) << line;
      ASSERT_EQ(line, prefix + std::to_string(t) + " n" + std::to_string(n) + " " +
                          std::string(static_cast<std::size_t>(n % 50), '.') + " ");
      // Lines of one thread reach one file in the order logged.
      EXPECT_LE(nextOfThread[k][t], n);
      nextOfThread[k][t] = n + 1;
    }
  }
  EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kLines));
}

// The file is moved aside while other threads go on logging: every line is in exactly one of the files,
// whole, each thread's lines in the order logged from the oldest kept file to the current one, and every
// moved file had grown past the limit.
TEST_F(DKBackupProgressLoggerTest, LinesOfManyThreadsStayWholeAndInOrderAcrossTheMovedFiles) {
  constexpr int kThreads = 8;
  constexpr int kLines = 1500;  // about 0.7 MB: two or three moves, all kept
  setRetainLogs(false);
  const std::string file = path("DaemonTraceFilePath");
  {
    Logger logger(clock_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int n = 0; n < kLines; ++n)
          logger.logDaemonTrace("t" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(20, '.'),
                                n % 211 == 0);
      });
    }
    for (auto& thread : threads) thread.join();
  }
  std::vector<std::string> files;
  for (int generation = velmor::kKeptLogGenerations; generation >= 1; --generation) {
    const std::string moved = velmor::rotatedLogPath(file, generation);
    if (!exists(moved)) continue;
    EXPECT_GT(sizeOf(moved), Logger::kLogSizeLimit) << moved;
    files.push_back(moved);
  }
  ASSERT_GE(files.size(), 2u);
  ASSERT_LT(files.size(), static_cast<std::size_t>(velmor::kKeptLogGenerations));  // nothing dropped
  files.push_back(file);
  std::map<int, int> nextOfThread;
  int total = 0;
  const std::string prefix = date() + std::string(" : t");
  for (const std::string& name : files) {
    std::istringstream in(read(name));
    std::string line;
    while (std::getline(in, line)) {
      ++total;
      int t = -1;
      int n = -1;
      ASSERT_EQ(line.rfind(prefix, 0), 0u) << name << ": " << line;
      ASSERT_EQ(std::sscanf(line.c_str() + prefix.size(), "%d n%d", &t, &n), 2) << line;
      ASSERT_EQ(line, prefix + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(20, '.') + " ");
      EXPECT_EQ(nextOfThread[t], n) << name << ": " << line;
      nextOfThread[t] = n + 1;
    }
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// The lines of one file as (thread, line number) pairs, for lines "<date> : t<thread> n<number> <pad>";
// fails the test at a line of another shape.
std::vector<std::pair<int, int>> threadLines(const std::string& text, std::size_t pad = 0) {
  std::vector<std::pair<int, int>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t at = line.find(" : t");
    int t = -1;
    int n = -1;
    if (at == std::string::npos || std::sscanf(line.c_str() + at, " : t%d n%d", &t, &n) != 2 ||
        line.substr(at) != " : t" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(pad, '.') + " ") {
      ADD_FAILURE() << "not a whole line: " << line;
      return {};
    }
    lines.emplace_back(t, n);
  }
  return lines;
}

std::string threadLine(int t, int n, std::size_t pad = 0) {
  return "t" + std::to_string(t) + " n" + std::to_string(n) + " " + std::string(pad, '.');
}

// Threads that take turns (each logs only once the one before it has) find their lines in the order of the
// turns, across the many writes the threshold makes: lines of different threads keep the order in which
// they were logged, not only each thread's own.
TEST_F(DKBackupProgressLoggerTest, LinesOfThreadsTakingTurnsKeepTheOrderTheyWereLoggedIn) {
  constexpr int kThreads = 4;
  constexpr int kTurns = 1200;     // with the padding, about 300 KB: five or six writes
  constexpr std::size_t kPad = 200;
  setRetainLogs(true);
  std::atomic<int> turn{0};
  {
    Logger logger(clock_);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = t; n < kTurns; n += kThreads) {
          while (turn.load() != n) std::this_thread::yield();
          logger.logDaemonTrace(threadLine(t, n, kPad), false);
          turn.store(n + 1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
  }
  const auto lines = threadLines(read(path("DaemonTraceFilePath")), kPad);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kTurns));
  for (int n = 0; n < kTurns; ++n) {
    ASSERT_EQ(lines[static_cast<std::size_t>(n)], std::make_pair(n % kThreads, n)) << n;
  }
}

// A flush from any thread writes the lines every other thread left pending, whether that thread still
// runs or has ended, each thread's in the order logged; a line logged with the flush comes after them.
TEST_F(DKBackupProgressLoggerTest, AFlushFromAnyThreadWritesThePendingLinesOfEveryThread) {
  constexpr int kThreads = 6;
  constexpr int kLines = 20;
  struct Case {
    const char* name;
    std::function<void(Logger&)> flush;
    bool addsLine;
  };
  const std::vector<Case> cases = {
      {"empty message with flush", [](Logger& l) { l.logDaemonTrace("", true); }, false},
      {"line with flush", [](Logger& l) { l.logDaemonTrace(threadLine(99, 0), true); }, true},
      {"daemon trace write", [](Logger& l) { l.writeUsingMainThread(); }, false},
      {"every file", [](Logger& l) { l.flushAll(); }, false},
  };
  const std::string file = path("DaemonTraceFilePath");
  for (const Case& c : cases) {
    ::unlink(file.c_str());
    Logger logger(clock_);
    std::atomic<int> logged{0};
    std::atomic<bool> flushed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int n = 0; n < kLines; ++n) logger.logDaemonTrace(threadLine(t, n), false);
        logged.fetch_add(1);
        // Odd threads are still running when the flush comes; even ones have ended.
        while (t % 2 == 1 && !flushed.load()) std::this_thread::yield();
      });
    }
    while (logged.load() < kThreads) std::this_thread::yield();
    for (int t = 0; t < kThreads; t += 2) threads[static_cast<std::size_t>(t)].join();
    EXPECT_FALSE(exists(file)) << c.name;
    c.flush(logger);
    const auto lines = threadLines(read(file));
    flushed = true;
    for (int t = 1; t < kThreads; t += 2) threads[static_cast<std::size_t>(t)].join();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines + (c.addsLine ? 1 : 0))) << c.name;
    if (c.addsLine) {
      EXPECT_EQ(lines.back(), std::make_pair(99, 0)) << c.name;
    }
    std::map<int, int> next;
    for (std::size_t i = 0; i < static_cast<std::size_t>(kThreads * kLines); ++i) {
      const auto [t, n] = lines[i];
      EXPECT_EQ(next[t]++, n) << c.name;
    }
  }
}

// The threshold counts the file's pending lines of every thread of one logger together: lines of three
// threads that each stay far below it are written when together they reach it, and not before; another
// logger's lines of the same file count apart.
TEST_F(DKBackupProgressLoggerTest, TheThresholdCountsThePendingLinesOfEveryThreadOfTheLogger) {
  const std::size_t frame = std::string(date()).size() + 5;
  const std::string file = path("DaemonTraceFilePath");
  Logger other(clock_);
  other.logDaemonTrace(std::string(40'000 - frame, 'o'), false);
  const auto logFrom = [&](std::size_t units, char fill) {
    std::thread([&] { logger_.logDaemonTrace(std::string(units - frame, fill), false); }).join();
  };
  logFrom(30'000, 'a');
  logFrom(21'199, 'b');
  EXPECT_FALSE(exists(file));  // 51,199 pending in this logger
  logFrom(frame + 1, 'c');
  EXPECT_EQ(read(file), date() + " : " + std::string(30'000 - frame, 'a') + " \n" + date() + " : " +
                            std::string(21'199 - frame, 'b') + " \n" + date() + " : c \n");
  other.logDaemonTrace("", true);
  EXPECT_EQ(sizeOf(file), 51'200u + frame + 40'000u);
}

// While the file cannot be written, the lines of every thread stay pending up to the bound, the oldest
// dropped first and whole lines only; the first write that succeeds brings each thread's newest lines.
TEST_F(DKBackupProgressLoggerTest, LinesPendingOnAFileThatCannotBeWrittenStayBoundedAndWhole) {
  constexpr int kThreads = 4;
  constexpr int kLines = 4000;
  constexpr std::size_t kPad = 80;  // about 1.8 MB in all
  const std::string file = path("DaemonTraceFilePath");
  setRetainLogs(true);                         // the one file holds what is written
  ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);  // a folder at the file's place: every write fails
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int n = 0; n < kLines; ++n) logger_.logDaemonTrace(threadLine(t, n, kPad), false);
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_EQ(::rmdir(file.c_str()), 0);
  logger_.logDaemonTrace("", true);
  const std::string text = read(file);
  const std::size_t lineSize = std::string(date()).size() + 5 + threadLine(0, kLines, kPad).size();
  // What the bound keeps, and at most a line of each thread logged since the last failed write.
  EXPECT_LE(text.size(), velmor::LogFileBuffer::kMaxPendingBytes + kThreads * lineSize);
  EXPECT_GT(text.size(), velmor::LogFileBuffer::kMaxPendingBytes - lineSize);
  std::map<int, std::vector<int>> ofThread;
  for (const auto& [t, n] : threadLines(text, kPad)) ofThread[t].push_back(n);
  ASSERT_EQ(ofThread.size(), static_cast<std::size_t>(kThreads));
  for (const auto& [t, numbers] : ofThread) {
    // A run of the thread's newest lines, none missing within it.
    EXPECT_EQ(numbers.back(), kLines - 1) << t;
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(numbers.back() - numbers.front() + 1)) << t;
  }
}

// At exit the shared logger writes the lines every thread left pending, those of ended threads too.
TEST_F(DKBackupProgressLoggerTest, AtExitTheSharedLoggerWritesThePendingLinesOfEveryThread) {
  // No other test here has the shared logger write this file, so it is looked up in this test's resource.
  const std::string file = path("ScheduleTraceFilePath");
  EXPECT_EXIT(
      {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([t] {
            for (int n = 0; n < 10; ++n) Logger::progressLogger().logScheduleTrace(threadLine(t, n), false);
          });
        }
        for (auto& thread : threads) thread.join();
        std::exit(exists(file) ? 2 : 0);  // 2: written before the exit
      },
      ::testing::ExitedWithCode(0), "");
  std::map<int, int> next;
  const auto lines = threadLines(read(file));
  EXPECT_EQ(lines.size(), 40u);
  for (const auto& [t, n] : lines) EXPECT_EQ(next[t]++, n) << t;
}

TEST_F(DKBackupProgressLoggerTest, SharedInstanceIsOne) {
  EXPECT_EQ(&DKBackupProgressLogger::progressLogger(), &DKBackupProgressLogger::progressLogger());
}

}  // namespace
