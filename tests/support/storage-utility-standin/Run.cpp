/*
 * Steers a run by two small files that are read again and again while it works, and turns its
 * progress into output lines. mayStartNextFile() and transfer() both go through steer(), directly
 * or by way of waitFor(), so a cancel or a hold takes effect in either, and a cancelled run stays
 * cancelled. finishFile() then updates the counters that later progress lines and
 * scriptedStopDue() read, so it has to follow transfer() for the same file.
 */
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

// An unreadable file gives "", which the callers take as no cancel and full speed. Trailing spaces
// and a CR are dropped, so "3 \r\n" still compares equal to "3".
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
  // O_APPEND keeps earlier messages, and O_NOFOLLOW refuses a symbolic link as the last path
  // component. If the open fails the message is dropped and the run goes on.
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

// Failures are reported under the listed path, not under `from`, which may be a version's file
// elsewhere in the store.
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

int Run::throttlePercent() const {
  const std::string file = args_.value("--bw-file");
  if (file.empty()) return 100;
  const std::string text = firstLineOf(file);
  if (text == "-1") return -1;
  // At most two digits reach stoi: "100" already falls out here as full speed, and "0" does so at
  // the range check below.
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return 100;
  const int percent = std::stoi(text);
  return percent >= 1 && percent <= 99 ? percent : 100;
}

bool Run::cancel() {
  if (!cancelled_) record_.event("cancelled");
  cancelled_ = true;
  return false;
}

// A hold leaves appliedPercent_ alone, so going from 50 to "-1" and back to 50 records "held" and
// "resumed" but no second "limit 50".
bool Run::steer() {
  if (cancelled_) return false;
  if (cancelRequested()) return cancel();
  int percent = throttlePercent();
  if (percent == -1) {
    record_.event("held");
    while ((percent = throttlePercent()) == -1) {
      if (cancelRequested()) return cancel();
      std::this_thread::sleep_for(kPollInterval);
    }
    // The cancel file may have changed after the loop's last look at it, so it is read once more
    // before the run counts as resumed.
    if (cancelRequested()) return cancel();
    record_.event("resumed");
  }
  if (percent != appliedPercent_) record_.event("limit " + std::to_string(percent));
  appliedPercent_ = percent;
  return true;
}

bool Run::mayStartNextFile() {
  if (!steer()) return false;
  if (script_.slowMilliseconds > 0) {
    record_.event("waiting");
    if (!waitFor(std::chrono::milliseconds(script_.slowMilliseconds))) return false;
  }
  return true;
}

bool Run::waitFor(std::chrono::steady_clock::duration duration) {
  using Clock = std::chrono::steady_clock;
  while (duration > Clock::duration::zero()) {
    if (!steer()) return false;
    // The clock starts after steer() returns, so a hold inside it uses up none of the duration.
    // The time really slept is deducted, as a sleep may overrun.
    const auto slept = Clock::now();
    std::this_thread::sleep_for(std::min<Clock::duration>(kPollInterval, duration));
    duration -= Clock::now() - slept;
  }
  return steer();
}

bool Run::transfer(const ProgressLine& line) {
  using Clock = std::chrono::steady_clock;
  constexpr std::uint64_t kPiece = 64 * 1024;
  const int steps = script_.progressLines;
  int written = 0;
  // The unfinished lines whose share of the file has been moved.
  const auto reportUpTo = [&](std::uint64_t done) {
    while (written < steps) {
      // With 3 steps and 1000 bytes the lines fall at 250, 500 and 750, with 25, 50 and 75
      // percent. Dividing by steps + 1 leaves 100 percent to finishFile().
      const std::uint64_t at =
          line.size * static_cast<std::uint64_t>(written + 1) / static_cast<std::uint64_t>(steps + 1);
      if (at > done) break;
      ++written;
      ProgressLine partial = line;
      partial.percent = written * 100 / (steps + 1);
      partial.offset = at;
      partial.transferred = transferred + at;
      partial.portable.reset();
      output_.line(partial.format(xml()));
    }
  };
  auto steered = Clock::now();
  for (std::uint64_t done = 0; done < line.size;) {
    if (Clock::now() - steered >= kPollInterval) {
      if (!steer()) return false;
      steered = Clock::now();
    }
    const std::uint64_t piece = std::min(kPiece, line.size - done);
    // Below full speed a piece takes its share of the limited rate.
    if (appliedPercent_ < 100) {
      // At 50 percent the rate is 4 MiB a second, so a full 64 KiB piece waits 15.625 ms.
      const std::uint64_t rate = kFullRate * static_cast<std::uint64_t>(appliedPercent_) / 100;
      if (!waitFor(std::chrono::nanoseconds(piece * 1'000'000'000ull / rate))) return false;
      steered = Clock::now();
    }
    done += piece;
    reportUpTo(done);
  }
  // An empty file never enters the loop, so its unfinished lines are written here, all at offset
  // 0.
  reportUpTo(line.size);
  return true;
}

// Both counts are checked without an early return, so two directives due at once both write their
// text. Later calls still return true but write nothing, and a count of 0 is due before the first
// file.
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

// The file's bytes are added before the line copies the total, so its own line includes them. A
// file already in sync adds no bytes but still counts in filesDone.
void Run::finishFile(ProgressLine line, bool transferredFile) {
  if (transferredFile) transferred += line.size;
  line.percent = 100;
  line.offset = line.size;
  line.transferred = transferred;
  output_.line(line.format(xml()));
  ++filesDone;
}

// Only "\n" separates paths, so other characters, even a CR, stay part of the name. A last line
// without a line feed still counts, and an unreadable list gives no paths.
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
