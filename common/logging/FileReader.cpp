/*
 * Splits a file into delimited lines with positioned reads. initWithFilePath fixes the length
 * once, and readLine moves currentOffset_ past each line it takes. Trimming and enumerating both
 * go through readLine, so mixed calls share one position and carry on from each other. No buffer
 * outlives a call: bytes read beyond a delimiter are dropped and read again next time.
 */
#include "common/logging/FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/foundation/TextDecoding.h"

namespace velmor {

std::unique_ptr<FileReader> FileReader::initWithFilePath(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  // Checked on the open descriptor, so the type and size belong to the very file that is read
  // later, even if the path is renamed meanwhile.
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  return std::unique_ptr<FileReader>(new FileReader(std::move(fd), static_cast<std::size_t>(st.st_size)));
}

std::optional<std::pair<std::size_t, std::size_t>> FileReader::rangeOfData(std::string_view block,
                                                                         std::string_view delimiter) {
  // An empty text would match everywhere; reported as not found, it makes readLine return the rest
  // of the file as one line.
  if (delimiter.empty()) return std::nullopt;
  const std::size_t at = block.find(delimiter);
  if (at == std::string_view::npos) return std::nullopt;
  return std::make_pair(at, delimiter.size());
}

std::optional<std::string> FileReader::readLine() {
  if (currentOffset_ >= totalFileLength_) return std::nullopt;
  std::string line;
  std::string chunk;
  bool found = false;
  while (!found && currentOffset_ < totalFileLength_) {
    chunk.resize(std::min(chunkSize_, totalFileLength_ - currentOffset_));
    const ssize_t got = ::pread(fd_.get(), chunk.data(), chunk.size(), static_cast<off_t>(currentOffset_));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank or cannot be read: what was read is the last line
    chunk.resize(static_cast<std::size_t>(got));
    // Searched in what was read so far, so a delimiter of several bytes split between chunks is found.
    const std::size_t from = line.size() >= lineDelimiter_.size() ? line.size() - lineDelimiter_.size() + 1 : 0;
    line += chunk;
    std::size_t kept = chunk.size();
    if (const auto range = rangeOfData(std::string_view(line).substr(from), lineDelimiter_)) {
      const std::size_t end = from + range->first + range->second;
      // Takes back the bytes after the delimiter. With "ab\ncdefghi" read as one chunk of 10, end
      // is 3 and kept becomes 10 - 7 = 3, so the next line starts at offset 3.
      kept -= line.size() - end;
      line.resize(end);
      found = true;
    }
    currentOffset_ += kept;
  }
  // The offset has already moved, so after a line that is not UTF-8 a further call reads the one
  // behind it.
  if (line.empty() || !TextDecoding::isUtf8(line)) return std::nullopt;
  return line;
}

std::optional<std::string> FileReader::readTrimmedLine() {
  auto line = readLine();
  if (!line) return line;
  // Tests ASCII bytes only, so trimming cannot cut a multi-byte character. A blank line comes back
  // as an empty string, not as nullopt.
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t begin = 0, end = line->size();
  while (begin < end && blank((*line)[begin])) ++begin;
  while (end > begin && blank((*line)[end - 1])) --end;
  return line->substr(begin, end - begin);
}

void FileReader::enumerateLinesUsingBlock(const std::function<void(const std::string& line, bool& stop)>& block) {
  bool stop = false;
  while (!stop) {
    const auto line = readLine();
    if (!line) return;
    // The line that sets stop is already consumed; a later read continues with the one after it.
    block(*line, stop);
  }
}

}  // namespace velmor
