/*
 * Keeps one small record per running child and later kills the processes those records still
 * describe. enable() opens the folder and publishes its descriptor; from then on childStarted()
 * writes a record and childEnded() removes it, both relative to that descriptor. stopLeftovers()
 * works from a folder path instead and needs no enable(). Since the system reuses pids, writer and
 * reader both rely on bootId() and startTime() to tell one process from another.
 */
#include "platform/ChildRecords.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/UniqueFd.h"

namespace platform {

namespace {

constexpr std::size_t kRecordLimit = 256;
constexpr auto kStopWait = std::chrono::seconds(2);

std::atomic<bool> gTies{false};
// Descriptor of the record folder, -1 while nothing is recorded. It stays open, so records go to
// the same folder even if its path is renamed.
std::atomic<int> gFolder{-1};
std::mutex gBootMutex;
std::string gBoot;  // this boot's id, read once by enable()

std::string bootOfRecords() {
  std::lock_guard lock(gBootMutex);
  return gBoot;
}

// At most limit bytes of an open file.
std::optional<std::string> readSome(int fd, std::size_t limit) {
  std::string text(limit, '\0');
  std::size_t length = 0;
  // One read() may return less than asked, so reading goes on to the limit or the end of the file.
  while (length < limit) {
    const ssize_t got = ::read(fd, text.data() + length, limit - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    length += static_cast<std::size_t>(got);
  }
  text.resize(length);
  return text;
}

// A folder that only this process's user may change, opened without following a link at it.
UniqueFd openOwnFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) return UniqueFd();
  return fd;
}

bool isPidName(std::string_view name) {
  // A leading zero is refused, so "007" is no pid and a pid has one spelling.
  return !name.empty() && name.size() <= 10 && name.front() != '0' &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars() stops at the first character that is no digit, hence the check that it reached
  // the end: "12x" is refused, as is a value over 64 bits.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "<boot id> <start time>\n" of a record that is a regular file of this process's user.
std::optional<std::pair<std::string, std::uint64_t>> readRecord(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
    return std::nullopt;
  auto text = readSome(fd.get(), kRecordLimit);
  // The newline is written last, so a record cut short is refused rather than read with a
  // shortened start time: "b1 123" without its newline does not pass as 123.
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  text->pop_back();
  const std::size_t blank = text->find(' ');
  if (blank == std::string::npos || blank == 0) return std::nullopt;
  const auto started = number(std::string_view(*text).substr(blank + 1));
  if (!started) return std::nullopt;
  return std::make_pair(text->substr(0, blank), *started);
}

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

bool ChildRecords::enable(const std::string& folder) {
  gTies = true;
  if (folder.empty() || folder.front() != '/') return false;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
  // Made by this process, so no one else has had the chance to leave a record in it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  UniqueFd fd = openOwnFolder(folder);
  if (!fd) return false;
  {
    std::lock_guard lock(gBootMutex);
    // Stored before the descriptor is published, so a thread that sees the new folder also finds
    // the boot id.
    gBoot = bootId();
  }
  const int previous = gFolder.exchange(fd.release());
  if (previous >= 0) ::close(previous);
  return true;
}

bool ChildRecords::tiesChildren() { return gTies.load(); }

void ChildRecords::childStarted(pid_t pid) {
  const int folder = gFolder.load();
  if (folder < 0 || pid < 1) return;
  const auto started = startTime(pid);
  const std::string boot = bootOfRecords();
  // Without both parts a record could not be matched later, so none is written.
  if (!started || boot.empty()) return;
  const std::string text = boot + " " + std::to_string(*started) + "\n";
  UniqueFd fd(::openat(folder, std::to_string(pid).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (!fd) return;
  [[maybe_unused]] const ssize_t written = ::write(fd.get(), text.data(), text.size());
}

void ChildRecords::childEnded(pid_t pid) {
  const int folder = gFolder.load();
  if (folder < 0 || pid < 1) return;
  ::unlinkat(folder, std::to_string(pid).c_str(), 0);
}

std::vector<pid_t> ChildRecords::stopLeftovers(const std::string& folder, std::string_view procRoot) {
  std::vector<pid_t> stopped;
  const UniqueFd dir = openOwnFolder(folder);
  if (!dir) return stopped;
  std::vector<std::string> names;
  // closedir() also closes the descriptor behind the listing, so it gets a duplicate and dir stays
  // usable. Names are gathered first because the loop below removes entries.
  if (DIR* listing = ::fdopendir(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0))) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(listing);
  }
  const std::string boot = bootId(procRoot);
  std::vector<UniqueFd> ending;
  for (const std::string& name : names) {
    const auto record = isPidName(name) ? readRecord(dir.get(), name) : std::nullopt;
    ::unlinkat(dir.get(), name.c_str(), 0);
    if (!record || boot.empty() || record->first != boot) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid()) continue;
    // Held before the start time is compared, so the process compared is the one signalled.
    UniqueFd handle(pidfdOpen(pid));
    // ENOSYS means a kernel without pidfds, where plain kill() is used; another failure, such as a
    // process already gone, skips the record.
    if (!handle && errno != ENOSYS) continue;
    // An ended process gives nullopt, which never equals a number, so it is skipped too.
    if (startTime(pid, procRoot) != record->second) continue;
    // In a group led by another process, the signal could hit processes that were not recorded.
    if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
    if (handle) {
      ::syscall(SYS_pidfd_send_signal, handle.get(), SIGKILL, nullptr, 0);
      ending.push_back(std::move(handle));
    } else {
      ::kill(pid, SIGKILL);
    }
    stopped.push_back(pid);
  }
  // A killed process is gone a moment later; a bounded wait lets the caller go on without it.
  const auto deadline = std::chrono::steady_clock::now() + kStopWait;
  for (const UniqueFd& handle : ending) {
    // The handles share one deadline: if the first process takes 1500 ms, the second has 500 left.
    // Past the deadline the timeout is 0 and poll() just checks. A pidfd turns readable when its
    // process ends.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd ready{handle.get(), POLLIN, 0};
    while (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) < 0 && errno == EINTR) {
    }
  }
  return stopped;
}

std::optional<std::uint64_t> ChildRecords::startTime(pid_t pid, std::string_view procRoot) {
  if (pid < 1) return std::nullopt;
  const std::string path = std::string(procRoot) + "/" + std::to_string(pid) + "/stat";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  const auto text = readSome(fd.get(), 4096);
  if (!text) return std::nullopt;
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so fields count from its last ")".
  const std::size_t nameEnd = text->rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(nameEnd + 1);
  // Counting starts at 3 because the state is the first field after the name. In "7 (a) b) S 1"
  // the last ")" leaves " S 1", so S is field 3 and 1 is field 4.
  for (int field = 3; !rest.empty(); ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) return number(rest.substr(0, end));
    rest.remove_prefix(end);
  }
  return std::nullopt;
}

std::string ChildRecords::bootId(std::string_view procRoot) {
  const std::string path = std::string(procRoot) + "/sys/kernel/random/boot_id";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  auto text = readSome(fd.get(), 64).value_or("");
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // An id holding a blank is refused, since readRecord() splits at the first one.
  return text.find(' ') == std::string::npos ? text : std::string();
}

}  // namespace platform
