#include "common/logging/LogFileBuffer.h"

#include "common/logging/LogFiles.h"
#include "common/logging/LogLines.h"

namespace velmor {

void LogFileBuffer::append(std::string_view line) {
  text_.append(line);
  if (text_.size() >= kWriteThreshold) countUnits();
}

void LogFileBuffer::countUnits() {
  units_ += LogLines::utf16Length(std::string_view(text_).substr(counted_));
  counted_ = text_.size();
}

std::size_t LogFileBuffer::pendingCharacters() const {
  return units_ + LogLines::utf16Length(std::string_view(text_).substr(counted_));
}

platform::SecureFile::Status LogFileBuffer::writeTo(std::string_view path) {
  if (text_.empty()) return {};
  const auto status = writeToFile(path, text_);
  if (status) {
    discard();
  } else {
    bound();
  }
  return status;
}

platform::SecureFile::Status LogFileBuffer::writeTo(std::string_view path, std::string& more) {
  if (!text_.empty()) {
    append(more);
    more.clear();
    return writeTo(path);
  }
  const auto status = writeToFile(path, more);
  if (status) {
    more.clear();
  } else {
    text_.swap(more);
    more.clear();
    units_ = 0;
    counted_ = 0;
    countUnits();
    bound();
  }
  return status;
}

void LogFileBuffer::discard() {
  text_.clear();
  // Give back the memory of a large batch; small buffers keep theirs for the next lines.
  if (text_.capacity() > 4 * kWriteThreshold) text_.shrink_to_fit();
  units_ = 0;
  counted_ = 0;
}

void LogFileBuffer::bound() {
  if (text_.size() <= kMaxPendingBytes) return;
  std::size_t cut = text_.size() - kMaxPendingBytes;
  // Drop whole lines only, so the first kept line is complete.
  const std::size_t lineEnd = text_.find('\n', cut == 0 ? 0 : cut - 1);
  cut = lineEnd == std::string::npos ? text_.size() : lineEnd + 1;
  text_.erase(0, cut);
  units_ = 0;
  counted_ = 0;
  countUnits();
}

}  // namespace velmor
