/*
 * Keeps one text file per run, built of "name=value" lines. The constructor claims the file,
 * write() replaces it with the facts of the run, and event() appends to it. So write() has to come
 * before the first event(), or the replacement would drop the events already recorded. When no
 * number could be claimed, both do nothing.
 */
#include "CallRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "ServerStore.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

// Turns each line feed into a backslash and an "n", so a whole input list stays on one line of the
// record.
std::string escapeLineFeeds(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
  return escaped;
}

}  // namespace

CallRecord::CallRecord(const fs::path& server) {
  const fs::path calls = server / ".calls";
  std::error_code ec;
  fs::create_directories(calls, ec);
  for (int n = 1; n < 1000000; ++n) {
    const fs::path path = calls / ("call-" + std::to_string(n) + ".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      path_ = path;
      number_ = n;
      return;
    }
    // Only a name already taken is a reason to try the next number. Other errors leave number_ at
    // 0 and the run goes unrecorded.
    if (errno != EEXIST) return;
  }
}

void CallRecord::write(const std::string& command, const Arguments& args) const {
  if (number_ == 0) return;
  std::ostringstream out;
  out << "command=" << command << "\n";
  out << "uid=" << ::getuid() << "\n";
  out << "gid=" << ::getgid() << "\n";
  out << "pid=" << ::getpid() << "\n";
  for (const auto& arg : args.all()) out << "arg=" << arg << "\n";
  if (args.has("--files-from")) {
    int error = 0;
    out << "input-list=" << escapeLineFeeds(files::read(args.value("--files-from"), &error).value_or(""))
        << "\n";
  }
  for (const char* option : {"--password-file", "--pvt-key"}) {
    if (!args.has(option)) continue;
    const std::string path = args.value(option);
    struct stat info {};
    int error = 0;
    const auto content = files::read(path, &error);
    // lstat looks at the path itself, so for a symbolic link the mode and owner recorded are the
    // link's, while the content is read separately.
    if (::lstat(path.c_str(), &info) == 0 && content) {
      // The mask drops the file type bits, so a regular file's 0100600 is written as 600. std::oct
      // stays set on the stream, hence std::dec before any later number.
      out << "secret" << option << "=mode:" << std::oct << (info.st_mode & 07777) << std::dec
          << " content:" << *content << "\n";
      out << "secret-file=" << option << " uid:" << info.st_uid << " gid:" << info.st_gid
          << " mode:" << std::oct << (info.st_mode & 07777) << std::dec << "\n";
    } else {
      out << "secret" << option << "=missing\n";
      out << "secret-file=" << option << " missing\n";
    }
  }
  for (const char* variable : {"RSYNC_PASSWORD", "ZTS_PASSWORD", "VELMOR_PROXY_PASSWORD"})
    if (const char* value = std::getenv(variable)) out << "env:" << variable << "=" << value << "\n";
  files::writeAtomically(path_, out.str());
}

void CallRecord::event(const std::string& text) const {
  if (number_ == 0) return;
  // Without O_CREAT a record that has been removed is not made again by a late event.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  const std::string line = "event=" + text + "\n";
  // One write, so a reader polling the record never sees half an event.
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace standin
