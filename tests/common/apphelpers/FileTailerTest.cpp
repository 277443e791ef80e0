/*
 * Appends bytes to files in a temporary folder and compares what FileTailer hands on after each
 * read with the expected text. The table tests go through feed, which follows one append with one
 * read, so delivered and reads match position by position; text still held at the end comes from
 * takeRemainder. The other tests call read directly and cover late files, refusals and size
 * limits, watching refusals through the trace callback because read then hands on nothing. The
 * last test covers deletion, which needs no tailer object.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "common/apphelpers/FileTailer.h"
#include "tests/support/TempDir.h"

using velmor::FileTailer;

namespace tailer_test {

void appendBytes(const std::string& path, const std::string& bytes) {
  // Append mode creates an absent file, even for empty bytes, and the stream closes on return, so
  // the bytes are in the file before the next read starts.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// Feeds the file read by read and collects what each read handed on (slices of one read joined).
std::vector<std::string> feed(const std::string& path, FileTailer& tailer,
                              const std::vector<std::string>& reads) {
  std::vector<std::string> delivered;
  for (const std::string& bytes : reads) {
    appendBytes(path, bytes);
    // A fresh string for each read gives an empty entry when everything was held back, which keeps
    // delivered as long as reads.
    std::string got;
    tailer.read([&](std::string_view text) { got.append(text); });
    delivered.push_back(got);
  }
  return delivered;
}

// One table row: reads are appended in turn, delivered holds one entry for each of them, and
// remainder is what takeRemainder must give after the last read.
struct ReadCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> delivered;
  std::string remainder;
};

TEST(FileTailerTest, LinesModeDeliversWholeLinesOnly) {
  // In "a LF b, then c LF" the first read ends in b without a line feed, so only "a\n" comes out;
  // b is held and leaves with the second read as "bc\n". The lone byte 8E is not valid UTF-8 and
  // comes out as C3 A9, the letter é, as in Mac Roman.
  const ReadCase cases[] = {
      {"fragments join up", {"abc", "def\nxyz", "\n"}, {"", "abcdef\n", "xyz\n"}, ""},
      {"several lines at once", {"one\ntwo\nthree\n"}, {"one\ntwo\nthree\n"}, ""},
      {"a LF b, then c LF", {"a\nb", "c\n"}, {"a\n", "bc\n"}, ""},
      {"character cut between reads", {"a\xE2\x82", "\xAC b\n"}, {"", "a\xE2\x82\xAC b\n"}, ""},
      {"four-byte character cut twice", {"\xF0\x9F", "\x98", "\x80\n"}, {"", "", "\xF0\x9F\x98\x80\n"}, ""},
      // Only the line that is not UTF-8 goes through the fallback; its neighbours stay as written.
      {"one legacy line among UTF-8 lines",
       {"caf\xC3\xA9\nCaf\x8E\nfin\n"},
       {"caf\xC3\xA9\nCaf\xC3\xA9\nfin\n"},
       ""},
      {"no line feed before the end", {"partial", " line"}, {"", ""}, "partial line"},
      {"legacy text held at the end", {"done\nCaf\x8E"}, {"done\n"}, "Caf\xC3\xA9"},
      {"nothing written", {"", ""}, {"", ""}, ""},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("out.txt");
    FileTailer tailer(path, ::geteuid(), FileTailer::Mode::lines);
    EXPECT_EQ(feed(path, tailer, c.reads), c.delivered) << c.name;
    EXPECT_EQ(tailer.takeRemainder(), c.remainder) << c.name;
    // Taking the remainder also empties it, so the held text cannot be handed on twice.
    EXPECT_EQ(tailer.takeRemainder(), "") << c.name;
  }
}

TEST(FileTailerTest, TextModeDeliversEachReadWholeAndDropsNothing) {
  // Text mode does not wait for a line feed and holds back only a character cut at the end of a
  // read: "err \xC3" gives "err ", and C3 waits for A9. If the rest never comes, the fallback
  // reads the held bytes singly: E2 becomes E2 80 9A and 82 becomes C3 87.
  const ReadCase cases[] = {
      {"several lines in one call", {"first\nsecond\nthird"}, {"first\nsecond\nthird"}, ""},
      {"character cut between reads", {"err \xC3", "\xA9 end"}, {"err ", "\xC3\xA9 end"}, ""},
      {"invalid bytes read through the fallback", {"bad \x8E byte\n"}, {"bad \xC3\xA9 byte\n"}, ""},
      {"mixed block",
       {"ok \xC3\xA9\nlegacy \x8E\ncut \xE2\x82", "\xAC"},
       {"ok \xC3\xA9\nlegacy \xC3\xA9\ncut ", "\xE2\x82\xAC"},
       ""},
      {"a cut character left at the end", {"tail \xE2\x82"}, {"tail "}, "\xE2\x80\x9A\xC3\x87"},
      {"empty reads", {"", ""}, {"", ""}, ""},
  };
  for (const auto& c : cases) {
    testsupport::TempDir dir;
    const std::string path = dir.file("err.txt");
    FileTailer tailer(path, ::geteuid(), FileTailer::Mode::text);
    EXPECT_EQ(feed(path, tailer, c.reads), c.delivered) << c.name;
    EXPECT_EQ(tailer.takeRemainder(), c.remainder) << c.name;
  }
}

TEST(FileTailerTest, FileWrittenLaterIsReadFromItsStart) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.txt");
  std::vector<std::string> traces;
  FileTailer tailer(path, ::geteuid(), FileTailer::Mode::lines,
                    [&](std::string_view line) { traces.emplace_back(line); });
  int calls = 0;
  // Nothing exists at the path yet, so this read must not call back; the same tailer has to try
  // the path again on its next read.
  tailer.read([&](std::string_view) { ++calls; });
  EXPECT_FALSE(tailer.isOpen());
  appendBytes(path, "first\n");
  std::string got;
  tailer.read([&](std::string_view text) { got.append(text); });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(got, "first\n");
  EXPECT_TRUE(tailer.isOpen());
  EXPECT_TRUE(traces.empty()) << "a file not written yet is no refusal";
}

TEST(FileTailerTest, RefusesLinksAndOtherFilesAtThePath) {
  testsupport::TempDir dir;
  const std::string secret = dir.write("secret.txt", "root's line\n");
  const std::string linked = dir.file("linked.txt");
  // The link leads to a regular file of the expected owner, so the link itself is the only ground
  // for refusing it.
  ASSERT_EQ(::symlink(secret.c_str(), linked.c_str()), 0);
  const std::string fifo = dir.file("fifo.txt");
  // No process writes to this pipe, so a plain blocking open for reading would hang the test here
  // instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.txt");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  for (const std::string& path : {linked, fifo, folder}) {
    std::vector<std::string> traces;
    FileTailer tailer(path, ::geteuid(), FileTailer::Mode::lines,
                      [&](std::string_view line) { traces.emplace_back(line); });
    std::string got;
    for (int i = 0; i < 3; ++i) tailer.read([&](std::string_view text) { got.append(text); });
    EXPECT_EQ(got, "") << path;
    EXPECT_FALSE(tailer.isOpen()) << path;
    ASSERT_EQ(traces.size(), 1u) << path << ": refused once, traced once";
    EXPECT_NE(traces[0].find(path), std::string::npos);
  }
}

TEST(FileTailerTest, RefusesAFileOfAnotherOwner) {
  testsupport::TempDir dir;
  const std::string path = dir.write("out.txt", "line\n");
  // The expected owner is someone else: the file (ours) must not be read.
  std::vector<std::string> traces;
  // The expected id is shifted instead of the file's owner, since giving a file to another user
  // normally needs root.
  FileTailer tailer(path, ::geteuid() + 1, FileTailer::Mode::lines,
                    [&](std::string_view line) { traces.emplace_back(line); });
  std::string got;
  tailer.read([&](std::string_view text) { got.append(text); });
  EXPECT_EQ(got, "");
  EXPECT_EQ(traces.size(), 1u);
}

TEST(FileTailerTest, OverlongLineIsDroppedUpToItsLineFeed) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.txt");
  std::vector<std::string> traces;
  FileTailer tailer(path, ::geteuid(), FileTailer::Mode::lines,
                    [&](std::string_view line) { traces.emplace_back(line); });
  // One half fits within the limit and two exceed it: with a limit of 100, say, a half is 51 and
  // two are 102. The second read therefore passes the limit, and the third half still belongs to
  // the dropped line, so only "next\n" follows. The whole line costs one trace.
  const std::string half(FileTailer::kMaxLineLength / 2 + 1, 'x');
  const auto delivered = feed(path, tailer, {"kept\n" + half, half, half + "\nnext\n"});
  EXPECT_EQ(delivered, (std::vector<std::string>{"kept\n", "", "next\n"}));
  EXPECT_EQ(traces.size(), 1u);
}

TEST(FileTailerTest, LargeOutputIsHandedOnInBoundedSlices) {
  testsupport::TempDir dir;
  const std::string path = dir.file("out.txt");
  std::string content;
  // The content passes two slices by at least 100 bytes, so reading it takes a third, short slice.
  // It ends in a line feed, so nothing stays held after the read.
  for (int i = 0; content.size() < FileTailer::kReadSlice * 2 + 100; ++i) {
    content += "line number " + std::to_string(i) + " of a long run\n";
  }
  appendBytes(path, content);
  FileTailer tailer(path, ::geteuid(), FileTailer::Mode::lines);
  std::string got;
  int calls = 0;
  std::size_t largest = 0;
  tailer.read([&](std::string_view text) {
    ++calls;
    largest = std::max(largest, text.size());
    got.append(text);
  });
  EXPECT_EQ(got, content);
  EXPECT_EQ(calls, 3);
  // A slice can end in the middle of a line; the held part goes out with the next slice, so one
  // call may exceed kReadSlice by up to one line.
  EXPECT_LE(largest, FileTailer::kReadSlice + FileTailer::kMaxLineLength);
}

TEST(FileTailerTest, RemovesOnlyTheOwnersFileThroughARealFolder) {
  testsupport::TempDir dir;
  const uid_t me = ::geteuid();
  const std::string own = dir.write("work/own.txt", "x");
  const std::string folder = dir.file("work/sub");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string target = dir.write("elsewhere/out.txt", "keep me");
  const std::string linkedFolder = dir.file("linked");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), linkedFolder.c_str()), 0);
  const std::string other = dir.write("work/other.txt", "x");

  // The error is an errno value, 0 for success, and remains tells whether the path exists
  // afterwards. A missing file gives ENOENT and is still absent, so an error does not imply that
  // something remains.
  struct {
    std::string path;
    uid_t owner;
    int error;
    bool remains;
  } cases[] = {
      {own, me, 0, false},
      {dir.file("work/missing.txt"), me, ENOENT, false},
      {folder, me, EISDIR, true},
      {linkedFolder + "/out.txt", me, ELOOP, true},  // the parent is a link: not opened as a folder
      {other, me + 1, EPERM, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileTailer::removeOwnedFile(c.path, c.owner), c.error) << c.path;
    EXPECT_EQ(testsupport::TempDir::exists(c.path), c.remains) << c.path;
  }
  // The path through the linked folder names this same file, so its unchanged content shows that
  // nothing was removed or emptied through the link.
  EXPECT_EQ(testsupport::TempDir::read(target), "keep me");
}

}  // namespace tailer_test
