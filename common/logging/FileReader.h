// Reads a text file line by line in small chunks, up to the size the file had when it was opened, so a log
// that grows while it is read ends where it stood. Only from one thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/UniqueFd.h"

namespace velmor {

class FileReader {
 public:
  static constexpr std::size_t kDefaultChunkSize = 10;

  // nullptr when the file cannot be opened for reading.
  static std::unique_ptr<FileReader> initWithFilePath(const std::string& path);

  // The next line with its delimiter; nullopt at the end of reading or for bytes that are not UTF-8.
  std::optional<std::string> readLine();
  // readLine without white space and line ends at either end.
  std::optional<std::string> readTrimmedLine();
  // Calls block with each line until the end or until it sets stop.
  void enumerateLinesUsingBlock(const std::function<void(const std::string& line, bool& stop)>& block);

  const std::string& lineDelimiter() const { return lineDelimiter_; }
  void setLineDelimiter(std::string delimiter) { lineDelimiter_ = std::move(delimiter); }
  std::size_t chunkSize() const { return chunkSize_; }
  // At least one byte is read at a time.
  void setChunkSize(std::size_t size) { chunkSize_ = size == 0 ? 1 : size; }

  // Where the delimiter's bytes first occur in the block (position and length); nullopt when they do not.
  static std::optional<std::pair<std::size_t, std::size_t>> rangeOfData(std::string_view block,
                                                                        std::string_view delimiter);

 private:
  FileReader(platform::UniqueFd fd, std::size_t totalFileLength)
      : fd_(std::move(fd)), totalFileLength_(totalFileLength) {}

  platform::UniqueFd fd_;
  std::size_t totalFileLength_;
  std::size_t currentOffset_ = 0;
  std::string lineDelimiter_ = "\n";
  std::size_t chunkSize_ = kDefaultChunkSize;
};

}  // namespace velmor
