#include "Run.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <iostream>
#include <thread>

namespace standin {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(10);

std::string firstLineOf(const std::string& path) {
  int error = 0;
  const std::string text = files::read(path, &error).value_or("");
  const auto end = text.find_first_of("\r\n");
  std::string first = text.substr(0, end);
  while (!first.empty() && first.back() == ' ') first.pop_back();
  return first;
}

}  // namespace

Run::Run(Arguments args, ServerStore store, Script script, const CallRecord& record, OutputWriter& output)
    : args_(std::move(args)),
      store_(std::move(store)),
      script_(std::move(script)),
      record_(record),
      output_(output) {
  errorFile_ = args_.has("--e") ? args_.value("--e") : args_.value("--errlog-from");
}

void Run::error(const std::string& text) const {
  if (errorFile_.empty()) {
    std::cerr << text << "\n";
    return;
  }
  const int fd = ::open(errorFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void Run::ioError(const std::string& listed, int errorNumber) const {
  error("IOERROR [" + listed + "], : " + std::strerror(errorNumber));
}

void Run::skipNonRegular(const std::string& listed) {
  output_.line("skipping non-regular file \"" + listed + "\"");
}

std::optional<std::string> Run::readListedFile(const std::string& listed, const std::filesystem::path& from,
                                               std::int64_t* modified) {
  int error = 0;
  const auto kind = files::kindOf(from, &error, nullptr, modified);
  if (kind == files::Kind::missing) {
    ioError(listed, error);
    return std::nullopt;
  }
  if (kind == files::Kind::other) {
    skipNonRegular(listed);
    return std::nullopt;
  }
  auto bytes = files::read(from, &error);
  if (!bytes) ioError(listed, error);
  return bytes;
}

bool Run::cancelRequested() const {
  const std::string file = args_.value("--chk-cancel");
  return !file.empty() && firstLineOf(file) == "3";
}

bool Run::throttleHolds() const {
  const std::string file = args_.value("--bw-file");
  return !file.empty() && firstLineOf(file) == "-1";
}

bool Run::mayStartNextFile() {
  if (cancelled_) return false;
  if (throttleHolds()) {
    record_.event("held");
    while (throttleHolds()) {
      if (cancelRequested()) break;
      std::this_thread::sleep_for(kPollInterval);
    }
    if (!cancelRequested()) record_.event("resumed");
  }
  if (script_.slowMilliseconds > 0 && !cancelRequested()) record_.event("waiting");
  if (cancelRequested() || !waitMilliseconds(script_.slowMilliseconds)) {
    cancelled_ = true;
    record_.event("cancelled");
    return false;
  }
  return true;
}

bool Run::waitMilliseconds(int milliseconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < end) {
    if (cancelRequested()) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(kPollInterval, end - std::chrono::steady_clock::now()));
  }
  return true;
}

bool Run::scriptedStopDue() {
  bool due = false;
  if (script_.errorAfterFiles && filesDone >= *script_.errorAfterFiles) {
    if (!scriptedErrorWritten_) error(script_.errorAfterText);
    scriptedErrorWritten_ = due = true;
  }
  if (script_.outputAfterFiles && filesDone >= *script_.outputAfterFiles) {
    if (!scriptedOutputWritten_) output_.line(script_.outputAfterText);
    scriptedOutputWritten_ = due = true;
  }
  return due;
}

void Run::reportFile(ProgressLine line, bool transfer) {
  const std::uint64_t finishedOffset = line.offset;
  const std::uint64_t before = transferred;
  if (transfer) {
    const int steps = script_.progressLines;
    for (int k = 1; k <= steps; ++k) {
      ProgressLine partial = line;
      partial.percent = k * 100 / (steps + 1);
      partial.offset = line.size * static_cast<std::uint64_t>(k) / static_cast<std::uint64_t>(steps + 1);
      partial.transferred = before + partial.offset;
      partial.portable.reset();
      output_.line(partial.format(xml()));
    }
    transferred += line.size;
  }
  line.percent = 100;
  line.offset = finishedOffset;
  line.transferred = transferred;
  output_.line(line.format(xml()));
  ++filesDone;
}

std::vector<std::string> Run::inputList() const {
  std::vector<std::string> lines;
  int error = 0;
  const std::string text = files::read(args_.value("--files-from"), &error).value_or("");
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace standin
