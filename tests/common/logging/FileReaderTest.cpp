#include "common/logging/FileReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace {

using velmor::FileReader;

std::vector<std::optional<std::string>> lines(FileReader& reader, int count) {
  std::vector<std::optional<std::string>> out;
  for (int i = 0; i < count; ++i) out.push_back(reader.readLine());
  return out;
}

TEST(FileReaderTest, LinesComeWithTheirDelimiterWhateverTheChunkSize) {
  testsupport::TempDir dir;
  using Lines = std::vector<std::optional<std::string>>;
  struct Case {
    std::string text, delimiter;
    std::size_t chunk;
    Lines expected;
  };
  const std::vector<Case> cases = {
      {"a\nb", "\n", 10, {"a\n", "b", std::nullopt}},
      {"a\nb", "\n", 1, {"a\n", "b", std::nullopt}},
      {"first line\nsecond\n\nlast", "\n", 3, {"first line\n", "second\n", "\n", "last"}},
      {"one\r\ntwo\r\n", "\r\n", 4, {"one\r\n", "two\r\n", std::nullopt}},  // split across chunks
      {"x--y", "--", 2, {"x--", "y", std::nullopt}},
      {"", "\n", 10, {std::nullopt}},
      {"ok\n\xff\xfe\n", "\n", 10, {"ok\n", std::nullopt}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto reader = FileReader::initWithFilePath(dir.write("case" + std::to_string(i), cases[i].text));
    ASSERT_TRUE(reader);
    reader->setLineDelimiter(cases[i].delimiter);
    reader->setChunkSize(cases[i].chunk);
    EXPECT_EQ(lines(*reader, static_cast<int>(cases[i].expected.size())), cases[i].expected) << i;
  }
  EXPECT_FALSE(FileReader::initWithFilePath(dir.file("missing")));
  EXPECT_FALSE(FileReader::initWithFilePath(dir.path()));
}

TEST(FileReaderTest, AFileThatGrowsIsReadUpToItsSizeWhenOpened) {
  testsupport::TempDir dir;
  const std::string path = dir.write("growing.log", "  one  \r\ntwo");
  const auto reader = FileReader::initWithFilePath(path);
  ASSERT_TRUE(reader);
  std::ofstream(path, std::ios::app) << "\nthree\n";
  EXPECT_EQ(reader->readTrimmedLine(), "one");
  EXPECT_EQ(reader->readLine(), "two");
  EXPECT_EQ(reader->readLine(), std::nullopt);

  const auto again = FileReader::initWithFilePath(path);
  std::vector<std::string> seen;
  again->enumerateLinesUsingBlock([&](const std::string& line, bool& stop) {
    seen.push_back(line);
    stop = seen.size() == 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"  one  \r\n", "two\n"}));
  EXPECT_EQ(again->readLine(), "three\n");
}

}  // namespace
