#include "OutputWriter.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace standin {

OutputWriter::OutputWriter(int fd, std::size_t splitBytes, int splitMilliseconds, bool noFinalLineFeed)
    : fd_(fd),
      splitBytes_(splitBytes),
      splitMilliseconds_(splitMilliseconds),
      noFinalLineFeed_(noFinalLineFeed) {}

void OutputWriter::line(std::string_view text) {
  // Without "nolf" every line goes out whole with its line feed, so a reader sees it at once.
  if (lineFeedHeld_) emit("\n");
  emit(text);
  if (noFinalLineFeed_)
    lineFeedHeld_ = true;
  else
    emit("\n");
}

void OutputWriter::raw(std::string_view bytes) {
  if (lineFeedHeld_) emit("\n");
  lineFeedHeld_ = false;
  emit(bytes);
}

void OutputWriter::finish() { lineFeedHeld_ = false; }

void OutputWriter::emit(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t take = bytes.size();
    if (splitBytes_ > 0) {
      if (sinceLastPiece_ == splitBytes_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(splitMilliseconds_));
        sinceLastPiece_ = 0;
      }
      take = std::min(take, splitBytes_ - sinceLastPiece_);
    }
    const ssize_t written = ::write(fd_, bytes.data(), take);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // a reader that went away; the run goes on without output
    sinceLastPiece_ += static_cast<std::size_t>(written);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace standin
