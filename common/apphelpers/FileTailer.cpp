/*
 * Follows a growing file and delivers its new bytes as UTF-8 text, slice by slice. read() opens
 * the file when needed, takes what lies between offset_ and the present size, and passes each
 * slice to takeLines or takeText. What cannot be decoded yet, an unfinished line or character,
 * waits in held_ for the next slice, and takeRemainder() hands it out at the end. The file is read
 * only if it is a regular file of the expected owner.
 */
#include "common/apphelpers/FileTailer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "common/foundation/TextDecoding.h"
#include "platform/SecureFile.h"

namespace velmor {

namespace detail_tailer {

// Bits of traced_, so each value must be a power of two: 2 and 8 reported together make 10.
enum Reason : unsigned { kOpenFailed = 1, kNotRegular = 2, kOtherOwner = 4, kLineTooLong = 8 };

// Complete lines, each ending with a line feed: as they are when the block is UTF-8, else line by line,
// each line that is not UTF-8 through the 8-bit fallback.
void decodeLines(std::string_view block, std::string& out) {
  if (TextDecoding::isUtf8(block)) {
    out.append(block);
    return;
  }
  // The choice is made per line, so one line in another encoding does not spoil its UTF-8
  // neighbours.
  std::size_t start = 0;
  while (start < block.size()) {
    std::size_t end = block.find('\n', start);
    end = end == std::string_view::npos ? block.size() : end + 1;
    const std::string_view line = block.substr(start, end - start);
    if (TextDecoding::isUtf8(line)) {
      out.append(line);
    } else {
      TextDecoding::appendEightBit(out, line);
    }
    start = end;
  }
}

}  // namespace detail_tailer

FileTailer::FileTailer(std::string path, uid_t owner, Mode mode, Trace trace)
    : path_(std::move(path)), owner_(owner), mode_(mode), trace_(std::move(trace)) {}

// Reports each reason once for this object. read() may try to open the file many times and would
// otherwise repeat the same message.
void FileTailer::traceOnce(int reason, std::string_view text) {
  if ((traced_ & static_cast<unsigned>(reason)) != 0) return;
  traced_ |= static_cast<unsigned>(reason);
  if (trace_) trace_(text);
}

void FileTailer::open() {
  using detail_tailer::Reason;
  platform::SecureFile::Status status;
  platform::UniqueFd fd = platform::SecureFile::openForReading(path_, &status);
  if (!fd) {
    // Not written yet: the next read looks again.
    if (status.error != ENOENT)
      traceOnce(Reason::kOpenFailed, "Not reading " + path_ + ": " + status.message());
    return;
  }
  // Asks the open descriptor and not the path, so the file checked is the one that will be read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    traceOnce(Reason::kNotRegular, "Not reading " + path_ + ": not a regular file");
    return;
  }
  if (st.st_uid != owner_) {
    traceOnce(Reason::kOtherOwner, "Not reading " + path_ + ": owned by uid " + std::to_string(st.st_uid) +
                                       ", expected uid " + std::to_string(owner_));
    return;
  }
  // Set only after every check has passed, because read() takes a filled fd_ as leave to read.
  fd_ = std::move(fd);
  offset_ = 0;
}

void FileTailer::read(const Deliver& deliver) {
  if (!fd_) open();
  if (!fd_) return;
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return;
  // Up to the size seen now: a writer that never stops cannot keep this call going.
  const off_t end = st.st_size;
  // If the file has shrunk below offset_, nothing is read until it grows past that point again.
  while (offset_ < end) {
    const auto want =
        static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kReadSlice), end - offset_));
    if (buffer_.size() < want) buffer_.resize(want);
    ssize_t got;
    do {
      got = ::pread(fd_.get(), buffer_.data(), want, offset_);
    } while (got < 0 && errno == EINTR);
    // An error or an early end leaves offset_ at the last byte taken, so the next call goes on
    // from there.
    if (got <= 0) return;
    offset_ += got;
    const std::string_view bytes(buffer_.data(), static_cast<std::size_t>(got));
    std::string text;
    if (mode_ == Mode::lines) {
      takeLines(bytes, text);
    } else {
      takeText(bytes, text);
    }
    if (!text.empty() && deliver) deliver(text);
  }
}

void FileTailer::appendPending(std::string_view bytes) {
  // The limit concerns unfinished lines only. Beyond it the held part is dropped, and
  // skippingLine_ makes takeLines discard the rest up to the next line feed.
  if (held_.size() + bytes.size() > kMaxLineLength) {
    traceOnce(detail_tailer::Reason::kLineTooLong,
              "Dropping a line of " + path_ + " longer than " + std::to_string(kMaxLineLength) + " bytes");
    held_.clear();
    skippingLine_ = true;
    return;
  }
  held_.append(bytes);
}

void FileTailer::takeLines(std::string_view bytes, std::string& out) {
  if (skippingLine_) {
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) return;
    bytes.remove_prefix(lf + 1);
    skippingLine_ = false;
  }
  // With "ab" held, the bytes "c\nd" give "abc\n" and leave "d" held.
  const std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) {
    appendPending(bytes);
    return;
  }
  std::string_view complete = bytes.substr(0, last + 1);
  std::string joined;
  if (!held_.empty()) {
    joined = std::exchange(held_, std::string());
    joined.append(complete);
    complete = joined;
  }
  detail_tailer::decodeLines(complete, out);
  // held_ is empty by now, so only the new unfinished line counts towards the limit.
  appendPending(bytes.substr(last + 1));
}

void FileTailer::takeText(std::string_view bytes, std::string& out) {
  std::string joined;
  std::string_view all = bytes;
  if (!held_.empty()) {
    joined = std::exchange(held_, std::string());
    joined.append(bytes);
    all = joined;
  }
  const TextDecoding::Utf8Check check = TextDecoding::checkUtf8(all);
  // A slice ending in C3, the first byte of a two-byte character, has an incomplete tail of 1.
  // That byte is held and joined with the next slice.
  if (check.valid) {
    out.append(all.substr(0, all.size() - check.incompleteTail));
    held_.assign(all.substr(all.size() - check.incompleteTail));
    return;
  }
  // Some line is not UTF-8: decide line by line, holding only a character begun at the very end.
  const std::size_t lastLf = all.rfind('\n');
  const std::size_t tailStart = lastLf == std::string_view::npos ? 0 : lastLf + 1;
  detail_tailer::decodeLines(all.substr(0, tailStart), out);
  const std::string_view tail = all.substr(tailStart);
  const TextDecoding::Utf8Check tailCheck = TextDecoding::checkUtf8(tail);
  if (tailCheck.valid) {
    out.append(tail.substr(0, tail.size() - tailCheck.incompleteTail));
    held_.assign(tail.substr(tail.size() - tailCheck.incompleteTail));
  } else {
    // The unfinished line goes out at once through the fallback, and nothing stays held.
    TextDecoding::appendEightBit(out, tail);
  }
}

// Returns 0 or an errno value. Checks and removal both go through the opened folder, so a change
// to the path leading there cannot redirect them.
int FileTailer::removeOwnedFile(const std::string& path, uid_t owner) {
  const std::size_t slash = path.rfind('/');
  // "/a" gives folder "/" and name "a", and "a" gives folder ".". A path ending in a slash has an
  // empty name and is refused.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EINVAL;
  platform::SecureFile::Status status;
  const platform::UniqueFd parent = platform::SecureFile::openFolder(folder, &status);
  if (!parent) return status.error;
  struct stat st {};
  // A symbolic link is judged and removed as itself; its target is left alone.
  if (::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (st.st_uid != owner) return EPERM;
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) return errno;
  return 0;
}

// For the end of the file: returns a last line that has no line feed. Clearing skippingLine_ makes
// the next bytes count as the start of a new line.
std::string FileTailer::takeRemainder() {
  std::string text = TextDecoding::decodeUtf8OrEightBit(held_);
  held_.clear();
  skippingLine_ = false;
  return text;
}

}  // namespace velmor
