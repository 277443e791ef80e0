/*
 * Starts an X server, and on request a session bus, as child processes, and runs other programs
 * against them. start() must succeed first, since it yields the display name that environment()
 * hands to later children; the bus address joins it once startSessionBus() has one. Window
 * searches, geometry, input and screenshots go through run(), which spawns a program, collects its
 * standard output and reaps it. Failures come back as empty values, -1 or a message, and the
 * destructor ends both long-lived children.
 */
#include "tests/support/XvfbSession.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testsupport {

namespace {

namespace fs = std::filesystem;

// The current environment with the overrides put in.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
  // An overridden name is skipped here and appended below, so the child never sees both the
  // inherited value and the new one.
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos && overrides.count(text.substr(0, equals))) continue;
    entries.push_back(text);
  }
  for (const auto& [key, value] : overrides) entries.push_back(key + "=" + value);
  return entries;
}

// Starts the program with the overrides; its standard output (or, with toFd3, its descriptor 3) goes to
// the returned pipe end, -1 for none. The pid is 0 when it could not start.
pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& overrides,
            int* readEnd, bool toFd3) {
  // Both pipe ends are close-on-exec, so the child keeps just the copy made by dup2, which lacks
  // that flag. Other children do not inherit the ends and hold the pipe open.
  int fds[2] = {-1, -1};
  if (readEnd && ::pipe2(fds, O_CLOEXEC) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (readEnd) posix_spawn_file_actions_adddup2(&actions, fds[1], toFd3 ? 3 : STDOUT_FILENO);
  // The pointers refer into argv and envEntries, so both must stay alive and unchanged until
  // posix_spawn returns. That call does not search PATH, hence argv[0] has to be a path such as
  // findProgram gives.
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const std::vector<std::string> envEntries = mergedEnvironment(overrides);
  std::vector<char*> env;
  for (const auto& entry : envEntries) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or a reader would never see end of file after the child
  // exits.
  if (readEnd) {
    ::close(fds[1]);
    *readEnd = failed ? (::close(fds[0]), -1) : fds[0];
  }
  return failed ? 0 : pid;
}

// One line from the descriptor; empty when it closes first or nothing comes for a generous while.
std::string readLine(int fd) {
  // Reads byte by byte, so nothing after the newline is consumed. The 30-second limit applies to
  // each byte, not to the whole line, and text cut off before a newline is discarded.
  std::string line;
  char c;
  while (true) {
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) <= 0) return {};
    const ssize_t got = ::read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return {};
    if (c == '\n') return line;
    line += c;
  }
}

// Resetting the pid through the reference makes a second call harmless. The guard matters because
// kill with pid 0 would signal the caller's whole process group. The wait has no time limit and
// leaves no zombie.
void stop(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  pid = 0;
}

// Gives the exit status, or 128 plus the signal number as a shell does: a child ended by SIGKILL
// (9) yields 137. -1 means the wait itself failed.
int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// Takes the first executable match in PATH order; empty PATH entries are skipped rather than read
// as the current directory.
std::string XvfbSession::findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::string candidate = folder + "/" + name;
    if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

std::unique_ptr<XvfbSession> XvfbSession::start(std::string& whyNot, int width, int height) {
  const std::string xvfb = findProgram("Xvfb");
  if (xvfb.empty()) {
    whyNot = "Xvfb is not installed (Debian package xvfb): no private display for window tests";
    return nullptr;
  }
  std::unique_ptr<XvfbSession> session(new XvfbSession);
  int readEnd = -1;
  // With -displayfd the server picks a free display number itself and writes it to descriptor 3
  // once it is ready, so parallel sessions do not collide. -noreset keeps it from resetting when
  // its last client leaves, so programs can follow one another.
  session->xvfb_ =
      spawn({xvfb, "-displayfd", "3", "-screen", "0",
             std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
            {}, &readEnd, true);
  if (!session->xvfb_) {
    whyNot = "Xvfb could not be started";
    return nullptr;
  }
  const std::string number = readLine(readEnd);
  ::close(readEnd);
  if (number.empty()) {
    whyNot = "Xvfb started but named no display";
    return nullptr;  // the destructor stops it
  }
  // A line reading "99" becomes the display name ":99".
  session->display_ = ":" + number;
  return session;
}

XvfbSession::~XvfbSession() {
  stop(bus_);
  stop(xvfb_);
}

// Repeated calls return the address of the running bus. When no address arrives, stop() sets the
// pid back to 0, so a later call tries again.
std::string XvfbSession::startSessionBus() {
  if (bus_) return busAddress_;
  const std::string daemon = findProgram("dbus-daemon");
  if (daemon.empty()) return {};
  int readEnd = -1;
  bus_ = spawn({daemon, "--session", "--nofork", "--nopidfile", "--print-address=3"}, {}, &readEnd, true);
  if (!bus_) return {};
  busAddress_ = readLine(readEnd);
  ::close(readEnd);
  if (busAddress_.empty()) stop(bus_);
  return busAddress_;
}

std::map<std::string, std::string> XvfbSession::environment() const {
  std::map<std::string, std::string> env{{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}};
  if (!busAddress_.empty()) env["DBUS_SESSION_BUS_ADDRESS"] = busAddress_;
  return env;
}

std::string XvfbSession::screenshotPath(const std::string& name, const std::string& area) {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  const fs::path folder = fs::path(binary ? binary : ".") / "tests" / area / "screenshots";
  // A folder that cannot be created is not reported here; it shows when the picture is written.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return (folder / (name + ".png")).string();
}

std::string XvfbSession::run(const std::vector<std::string>& argv, int& status) const {
  int readEnd = -1;
  const pid_t pid = spawn(argv, environment(), &readEnd, false);
  if (!pid) {
    status = -1;
    return {};
  }
  std::string output;
  char buffer[4096];
  ssize_t got;
  // The pipe is drained to end of file before waiting; waiting first could deadlock with a child
  // blocked on a full pipe.
  while ((got = ::read(readEnd, buffer, sizeof buffer)) != 0) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(readEnd);
  status = waitFor(pid);
  return output;
}

std::string XvfbSession::screenshot(const std::string& name, unsigned long windowId, std::string& error,
                                    const std::string& area) const {
  const char* binary = std::getenv("VELMOR_TEST_BINARY_DIR");
  const std::string grab =
      std::string(binary ? binary : ".") + "/tests/support/screen-grab/velmor-screen-grab";
  if (::access(grab.c_str(), X_OK) != 0) {
    error = "no screenshot program at " + grab;
    return {};
  }
  const std::string path = screenshotPath(name, area);
  int status = 0;
  // A windowId of 0 stands for the whole screen, as WindowDriver::shot uses it.
  run({grab, path, std::to_string(windowId)}, status);
  if (status != 0) {
    error = "the screenshot program failed with status " + std::to_string(status);
    return {};
  }
  return path;
}

int XvfbSession::xdotool(const std::vector<std::string>& arguments) const {
  const std::string program = findProgram("xdotool");
  if (program.empty()) return -1;
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = 0;
  run(argv, status);
  return status;
}

std::optional<XvfbSession::Geometry> XvfbSession::windowGeometry(unsigned long windowId) const {
  const std::string program = findProgram("xdotool");
  if (program.empty()) return std::nullopt;
  int status = 0;
  // "--shell" gives one NAME=value line each: WINDOW, X, Y, WIDTH, HEIGHT, SCREEN.
  std::stringstream lines(run({program, "getwindowgeometry", "--shell", std::to_string(windowId)}, status));
  if (status != 0) return std::nullopt;
  std::map<std::string, int> values;
  std::string line;
  while (std::getline(lines, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    try {
      values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // All four values must be present, so the lookups below never insert a default 0.
  for (const char* name : {"X", "Y", "WIDTH", "HEIGHT"})
    if (!values.count(name)) return std::nullopt;
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

std::vector<unsigned long> XvfbSession::findWindowsByName(const std::string& pattern) const {
  return findWindows("--name", pattern);
}

std::vector<unsigned long> XvfbSession::findWindowsByClass(const std::string& pattern) const {
  return findWindows("--class", pattern);
}

// xdotool treats the pattern as a regular expression, so a plain title also finds longer titles
// containing it. The status is not consulted: no match simply leaves no lines and an empty list.
std::vector<unsigned long> XvfbSession::findWindows(const std::string& field, const std::string& pattern) const {
  const std::string program = findProgram("xdotool");
  std::vector<unsigned long> windows;
  if (program.empty()) return windows;
  int status = 0;
  std::stringstream lines(run({program, "search", "--onlyvisible", field, pattern}, status));
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty()) windows.push_back(std::stoul(line));
  return windows;
}

// Runs this same test binary on the display with the marker variable set, which runningUnderXvfb()
// sees in the child. Without a pipe, the child's output goes wherever this process's output goes.
int XvfbSession::rerunSelf(const std::string& gtestFilter) const {
  auto env = environment();
  env[kUnderXvfbVariable] = "1";
  const pid_t pid = spawn({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + gtestFilter}, env,
                          nullptr, false);
  return pid ? waitFor(pid) : -1;
}

bool XvfbSession::runningUnderXvfb() { return std::getenv(kUnderXvfbVariable) != nullptr; }

}  // namespace testsupport
