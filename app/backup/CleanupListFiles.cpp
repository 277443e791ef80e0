#include "app/backup/CleanupListFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/logging/LogLines.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor::app {

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kWriteBlock = 1 << 20;

bool listExists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

// Reads a list a line at a time in large blocks. The line handed out is valid until the next call.
class LineReader {
 public:
  explicit LineReader(platform::UniqueFd fd) : fd_(std::move(fd)), block_(kReadBlock) {}

  // The next line without its line feed; terminated tells whether one ended it. False at the end or on a
  // read error (error() says which).
  bool next(std::string_view& line, bool& terminated) {
    while (true) {
      const char* begin = block_.data() + start_;
      const void* feed = std::memchr(begin, '\n', end_ - start_);
      if (feed) {
        const auto* stop = static_cast<const char*>(feed);
        line = std::string_view(begin, stop - begin);
        start_ = stop - block_.data() + 1;
        terminated = true;
        return true;
      }
      if (atEnd_) {
        if (start_ == end_) return false;
        line = std::string_view(begin, end_ - start_);
        start_ = end_;
        terminated = false;
        return true;
      }
      // Move the partial line to the front, grow when one line fills the block, then read more.
      std::memmove(block_.data(), begin, end_ - start_);
      end_ -= start_;
      start_ = 0;
      if (end_ == block_.size()) block_.resize(block_.size() * 2);
      const ssize_t got = ::read(fd_.get(), block_.data() + end_, block_.size() - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        error_ = true;
        atEnd_ = true;
        continue;
      }
      if (got == 0) atEnd_ = true;
      end_ += static_cast<std::size_t>(got);
    }
  }
  bool error() const { return error_; }

 private:
  platform::UniqueFd fd_;
  std::vector<char> block_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool atEnd_ = false;
  bool error_ = false;
};

// Writes the target under a temporary sibling and renames it into place once everything is written.
class ListWriter {
 public:
  explicit ListWriter(const std::string& target) : target_(target), temporary_(target + ".merging") {
    ::unlink(temporary_.c_str());
    fd_.reset(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd_) error_ = errno;
    buffer_.reserve(kWriteBlock);
  }
  ~ListWriter() {
    if (!committed_) ::unlink(temporary_.c_str());
  }

  // A line, with its feed when it had one. A line written after an unterminated one is first separated.
  void line(std::string_view text, bool terminated) {
    if (openLine_) buffer_.push_back('\n');
    buffer_.append(text);
    if (terminated) buffer_.push_back('\n');
    openLine_ = !terminated;
    if (buffer_.size() >= kWriteBlock) flush();
  }

  // Renames the finished file into place; 0 or the errno value that stopped it.
  int commit() {
    flush();
    if (error_ == 0 && ::fsync(fd_.get()) != 0) error_ = errno;
    fd_.reset();
    if (error_ == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error_ = errno;
    committed_ = error_ == 0;
    return error_;
  }

 private:
  void flush() {
    std::size_t done = 0;
    while (error_ == 0 && done < buffer_.size()) {
      const ssize_t put = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
      if (put < 0) {
        if (errno != EINTR) error_ = errno;
        continue;
      }
      done += static_cast<std::size_t>(put);
    }
    buffer_.clear();
  }

  std::string target_;
  std::string temporary_;
  platform::UniqueFd fd_;
  std::string buffer_;
  bool openLine_ = false;
  bool committed_ = false;
  int error_ = 0;
};

// A line that names one path and nothing else: no CR (which some readers take for a line end) and no NUL.
bool isListable(std::string_view line) { return line.find_first_of(std::string_view("\r\0", 2)) == line.npos; }

// Hash of the seen-lines set (FNV-1a over 8-byte words; the lines are paths with long common prefixes).
struct LineHash {
  std::size_t operator()(std::string_view text) const noexcept {
    std::uint64_t hash = 1469598103934665603ULL;
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      hash = (hash ^ word) * 1099511628211ULL;
      hash ^= hash >> 29;
    }
    for (; at < text.size(); ++at) hash = (hash ^ static_cast<unsigned char>(text[at])) * 1099511628211ULL;
    return static_cast<std::size_t>(hash ^ (hash >> 32));
  }
};

// Keeps the text of seen lines in large chunks, so the set holds views and not one string each.
class LineArena {
 public:
  std::string_view keep(std::string_view line) {
    if (chunks_.empty() || used_ + line.size() > chunkSize_) {
      chunkSize_ = std::max<std::size_t>(kChunk, line.size());
      chunks_.push_back(std::make_unique<char[]>(chunkSize_));
      used_ = 0;
    }
    char* at = chunks_.back().get() + used_;
    std::memcpy(at, line.data(), line.size());
    used_ += line.size();
    return std::string_view(at, line.size());
  }

 private:
  static constexpr std::size_t kChunk = 4 << 20;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t chunkSize_ = 0;
  std::size_t used_ = 0;
};

void say(const CleanupListFiles::Trace& trace, const std::string& text) {
  if (trace) trace(text);
}

}  // namespace

CleanupListFiles::MergeOutcome CleanupListFiles::merge(const std::string& older, const std::string& newer,
                                                       const std::string& target, const Trace& trace) {
  std::vector<std::string> sources;
  for (const std::string* source : {&older, &newer})
    if (listExists(*source)) sources.push_back(*source);
  if (sources.empty()) return MergeOutcome::noSource;

  const bool unite = sources.size() == 2;
  MergeOutcome outcome = unite ? MergeOutcome::merged : MergeOutcome::copied;
  {
    ListWriter writer(target);
    std::unordered_set<std::string_view, LineHash> seen;
    LineArena arena;
    if (unite) seen.reserve(1 << 16);
    for (const std::string& source : sources) {
      platform::SecureFile::Status status;
      platform::UniqueFd fd = platform::SecureFile::openForReading(source, &status);
      if (!fd) {
        say(trace, "Cannot read list " + source + ": " + status.message());
        outcome = MergeOutcome::failed;
        break;
      }
      LineReader reader(std::move(fd));
      std::string_view line;
      bool terminated = false;
      while (reader.next(line, terminated)) {
        if (!isListable(line)) {
          say(trace, "Dropped a list line of " + source + " holding CR or NUL");
          continue;
        }
        if (unite) {
          if (seen.find(line) != seen.end()) continue;
          seen.insert(arena.keep(line));
        }
        writer.line(line, terminated);
      }
      if (reader.error()) {
        say(trace, "Reading list " + source + " failed");
        outcome = MergeOutcome::failed;
        break;
      }
    }
    if (outcome != MergeOutcome::failed) {
      if (const int error = writer.commit(); error != 0) {
        say(trace, "Writing list " + target + " failed: " + std::strerror(error));
        outcome = MergeOutcome::failed;
      }
    }
  }
  for (const std::string& source : sources) ::unlink(source.c_str());
  return outcome;
}

std::int64_t CleanupListFiles::lineCount(const std::string& path) {
  platform::UniqueFd fd = platform::SecureFile::openForReading(path);
  if (!fd) return 0;
  std::vector<char> block(kReadBlock);
  std::int64_t count = 0;
  while (true) {
    const ssize_t got = ::read(fd.get(), block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    const char* at = block.data();
    const char* const end = at + got;
    while ((at = static_cast<const char*>(std::memchr(at, '\n', end - at))) != nullptr) {
      ++count;
      ++at;
    }
  }
  return count;
}

bool CleanupListFiles::makeReadOnly(const std::string& path) {
  platform::UniqueFd fd = platform::SecureFile::openForReading(path);
  return fd && ::fchmod(fd.get(), 0444) == 0;
}

CleanupListFiles::DisplayText CleanupListFiles::displayText(const std::string& path, std::size_t limit) {
  DisplayText shown;
  platform::UniqueFd fd = platform::SecureFile::openForReading(path);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0) {
    shown.readable = false;
    return shown;
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  shown.clipped = size > limit;
  std::string bytes(shown.clipped ? limit : size, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t part = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (part < 0 && errno == EINTR) continue;
    if (part <= 0) break;
    got += static_cast<std::size_t>(part);
  }
  bytes.resize(got);
  if (shown.clipped) {
    // Step back over the continuation bytes of a character the cut split, then drop its lead byte when the
    // character is incomplete.
    std::size_t lead = bytes.size();
    while (lead > 0 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80 && bytes.size() - lead < 3)
      --lead;
    if (lead > 0) {
      const auto first = static_cast<unsigned char>(bytes[lead - 1]);
      const std::size_t length = first < 0x80 ? 1 : first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      if (bytes.size() - (lead - 1) < length) bytes.resize(lead - 1);
    }
  }
  shown.text = LogLines::isValidUtf8(bytes) ? std::move(bytes) : std::string(" ");
  return shown;
}

CleanupListFiles::LimitCheck CleanupListFiles::checkLimit(std::int64_t considered, std::int64_t toDelete,
                                                          std::int64_t limitPercent) {
  LimitCheck check;
  check.share = considered > 0 ? toDelete * 100 / considered : 0;
  check.allowed = considered > 0 && check.share <= 100 && check.share <= limitPercent;
  return check;
}

}  // namespace velmor::app
