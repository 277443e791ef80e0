/*
 * Runs a child process from fork to reaping, and looks up running processes in procfs. The parent
 * prepares everything before the fork and learns through a close-on-exec pipe whether the exec
 * worked; one poll loop then feeds input, collects both outputs and watches for the exit and the
 * deadline. A blocking run does this on the caller's thread, a started one on a runner thread that
 * shares ownership of the state, so the object may be destroyed from its own exit handler.
 * Settings are read without a lock and must be in place before the single run or start.
 */
#include "platform/Process.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/ChildRecords.h"
#include "platform/UniqueFd.h"
#include "platform/UserIdentity.h"

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// After the child has exited, output still buffered in the pipes is read; a pipe held open by a
// grandchild that went on running stops being read once it has been quiet this long.
constexpr auto kDrainAfterExit = std::chrono::milliseconds(1000);
constexpr std::size_t kChunkSize = 64 * 1024;

std::error_code lastError() { return {errno, std::generic_category()}; }

using Fd = UniqueFd;

// Keeps our descriptors away from 0..2, so dup2 onto the standard streams in the child never clobbers
// one of its own sources (a daemon may run with its standard streams closed).
Fd aboveStandardStreams(int fd) {
  // A negative descriptor passes through as an empty one, so a failed open can be wrapped directly
  // and checked by the caller.
  if (fd < 0 || fd > 2) return Fd(fd);
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return Fd(moved);
}

std::error_code makePipe(Fd& readEnd, Fd& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return lastError();
  readEnd = aboveStandardStreams(fds[0]);
  writeEnd = aboveStandardStreams(fds[1]);
  // Checked only after both ends are wrapped, so neither leaks when moving the other fails.
  if (!readEnd || !writeEnd) return lastError();
  return {};
}

// Sent as raw bytes through the failure pipe. The stage names the child's step: 1 descriptors, 2
// working folder, 3 user, 4 exec, 5 parent-death signal. The parent uses only the error.
struct ChildFailure {
  int stage;
  int error;
};

// Everything the child needs, built before fork so the child only makes system calls.
struct ChildPlan {
  std::string executable;
  std::vector<std::string> argumentTexts;
  std::vector<std::string> environmentTexts;
  // These pointers, like those in envp, point into the strings above, which must not be changed or
  // moved once they are taken.
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::string workingDirectory;
  std::optional<UserIdentity> user;
  long maxFd = 0;
  // SIGKILL when the forking thread ends (ChildRecords), and the process that forks.
  bool diesWithParent = false;
  pid_t parent = 0;
  // A listening socket for descriptor 3 (a copy above it), and the room after "LISTEN_PID=" in envp for
  // the child's own pid, which only the child knows.
  int listeningSocket = -1;
  char* listenPid = nullptr;
};

// Enough for the largest 64-bit unsigned value, 18446744073709551615, which has 20 digits.
constexpr std::size_t kPidDigits = 20;
constexpr int kActivatedSocket = 3;

// The decimal digits of the pid into room (kPidDigits + 1 bytes), NUL-ended; async-signal-safe.
void writePid(char* room, pid_t pid) {
  char digits[kPidDigits];
  std::size_t count = 0;
  auto value = static_cast<unsigned long>(pid);
  // Digits come out lowest first and are reversed below: 4071 is collected as 1, 7, 0, 4. The test
  // at the end gives zero its one digit.
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && count < kPidDigits);
  for (std::size_t i = 0; i < count; ++i) room[i] = digits[count - 1 - i];
  room[count] = '\0';
}

[[noreturn]] void failChild(int errorPipe, int stage) {
  // errno is captured before the write can change it. The exit that follows skips exit handlers
  // and stdio buffers, which are copies of the parent's.
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] const auto written = ::write(errorPipe, &failure, sizeof failure);
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const ChildPlan& plan, int in, int out, int err, int errorPipe) {
  ::setpgid(0, 0);
  // The signal mask survives exec, so without this the program would start with whatever the
  // forking thread had blocked.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // Ignored signals also stay ignored across exec. SIGKILL and SIGSTOP cannot be changed, and
  // failures for signals the C library reserves do not matter.
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &byDefault, nullptr);
  }
  // The copies made by dup2 are not close-on-exec, so 0 to 2 survive the exec while their sources
  // close.
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) failChild(errorPipe, 1);
  // Descriptors the rest of the program opened without close-on-exec must not leak into the child.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // For kernels without this call. Marking descriptors instead of closing them keeps the failure
    // pipe usable up to the exec.
    for (long fd = 3; fd < plan.maxFd; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  if (plan.listeningSocket >= 0) {
    // Descriptor 3 is the socket's; the failure pipe moves out of its way first.
    if (errorPipe == kActivatedSocket) {
      // Were the pipe left at 3, dup2 would close it, and the parent would take the end of file
      // for a successful exec.
      errorPipe = ::fcntl(kActivatedSocket, F_DUPFD_CLOEXEC, kActivatedSocket + 1);
      if (errorPipe < 0) ::_exit(127);
    }
    // Must follow the close-on-exec marking above, or the socket would be marked too and vanish at
    // exec. The source is at least 4, so this makes a real, unmarked copy.
    if (::dup2(plan.listeningSocket, kActivatedSocket) < 0) failChild(errorPipe, 1);
    writePid(plan.listenPid, ::getpid());
  }
  if (!plan.workingDirectory.empty() && ::chdir(plan.workingDirectory.c_str()) != 0) failChild(errorPipe, 2);
  if (plan.user && plan.user->needsSwitch()) {
    if (const int error = plan.user->adopt(); error != 0) {
      // adopt returns its error, while failChild reports errno.
      errno = error;
      failChild(errorPipe, 3);
    }
  }
  // After the change of user, which clears it. A parent that has ended already sent no signal.
  if (plan.diesWithParent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failChild(errorPipe, 5);
    // Asked after the signal is armed: a parent ending earlier shows here as a changed parent, one
    // ending later triggers the signal.
    if (::getppid() != plan.parent) ::_exit(127);
  }
  ::execve(plan.executable.c_str(), plan.argv.data(), plan.envp.data());
  // execve returns only when it failed.
  failChild(errorPipe, 4);
}

// Blocks until the child has ended, leaving it to be reaped under the pid lock.
void waitForExit(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its pid cannot be reused before reap collects it. Errors
  // other than an interruption end the wait and are left to reap.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

// Held through a shared pointer by the Process and by its runner thread, so it outlives whichever
// goes first.
struct Process::State {
  std::string executable;
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
  bool inheritEnvironment = false;
  std::string workingDirectory;
  std::optional<std::string> standardInput;
  std::optional<std::string> user;
  std::optional<std::chrono::milliseconds> timeout;
  int listeningSocket = -1;

  std::mutex mutex;  // guards pid against reuse: reaping and signalling both hold it
  // Zero whenever there is no child left to signal; spawn sets it and reap clears it.
  pid_t pid = 0;
  // Set by the first run or start and never cleared, even when that attempt failed.
  bool used = false;
  std::thread runner;

  // A started child and the parent's ends of its pipes.
  struct Child {
    pid_t pid = 0;
    Fd input, output, error;
  };

  std::error_code spawn(Child& child);
  ProcessResult supervise(Child& child, const ChunkHandler& onOutput, const ChunkHandler& onError);
  bool reap(pid_t pid, int& status);
};

// On an error no child remains: either none was forked or the failed one has been reaped. Success
// means the exec itself went through.
std::error_code Process::State::spawn(Child& child) {
  ChildPlan plan;
  plan.executable = executable;
  plan.argumentTexts.push_back(executable);
  plan.argumentTexts.insert(plan.argumentTexts.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> env;
  if (inheritEnvironment) {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      // Split at the first equals sign, so "A=b=c" is the name A with the value "b=c". Text
      // without one is dropped.
      const auto eq = text.find('=');
      if (eq != std::string_view::npos) env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
    }
  }
  for (const auto& [key, value] : environment) {
    // A name holding an equals sign would be split elsewhere by the program that reads it.
    if (key.empty() || key.find('=') != std::string::npos) return std::make_error_code(std::errc::invalid_argument);
    env[key] = value;
  }
  if (listeningSocket >= 0) {
    // Inherited names would describe another program's sockets.
    env.erase("LISTEN_FDNAMES");
    env["LISTEN_FDS"] = "1";
    // Reserves 21 bytes, 20 digits and the end mark. The string keeps its NULs when joined below,
    // so the child can fill in its pid without allocating.
    env["LISTEN_PID"] = std::string(kPidDigits + 1, '\0');
  }
  for (const auto& [key, value] : env) plan.environmentTexts.push_back(key + "=" + value);
  // Pointers are taken only once the vectors are full: growing a vector moves its strings, and a
  // short string's characters move with it.
  for (auto& text : plan.argumentTexts) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  for (auto& text : plan.environmentTexts) {
    plan.envp.push_back(text.data());
    // The 11 skips the length of "LISTEN_PID=".
    if (listeningSocket >= 0 && text.rfind("LISTEN_PID=", 0) == 0) plan.listenPid = text.data() + 11;
  }
  plan.envp.push_back(nullptr);
  plan.workingDirectory = workingDirectory;
  if (user) {
    plan.user.emplace();
    // Looked up in the parent, because the child may make only async-signal-safe calls.
    if (auto ec = UserIdentity::forUser(*user, *plan.user)) return ec;
  }
  plan.maxFd = std::min<long>(::sysconf(_SC_OPEN_MAX), 65536);
  plan.diesWithParent = ChildRecords::tiesChildren();
  plan.parent = ::getpid();

  Fd childIn, childOut, childErr, failRead, failWrite;
  if (standardInput) {
    if (auto ec = makePipe(childIn, child.input)) return ec;
  } else {
    // Without input the child reads an immediate end of file, not the parent's own standard input.
    childIn = aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!childIn) return lastError();
  }
  if (auto ec = makePipe(child.output, childOut)) return ec;
  if (auto ec = makePipe(child.error, childErr)) return ec;
  if (auto ec = makePipe(failRead, failWrite)) return ec;
  // A copy above descriptor 3, so the child's dup2 onto 3 never takes its own source.
  Fd socketCopy;
  if (listeningSocket >= 0) {
    socketCopy = Fd(::fcntl(listeningSocket, F_DUPFD_CLOEXEC, kActivatedSocket + 1));
    if (!socketCopy) return lastError();
    plan.listeningSocket = socketCopy.get();
  }

  // Held from before the fork until the pid is stored, so a caller of pid or sendSignal sees
  // either no child or one it can signal.
  std::unique_lock lock(mutex);
  const pid_t forked = ::fork();
  if (forked < 0) return lastError();
  if (forked == 0) execChild(plan, childIn.get(), childOut.get(), childErr.get(), failWrite.get());
  pid = forked;
  lock.unlock();
  ChildRecords::childStarted(forked);

  // The parent's copies of the child's ends must go. While one output end stayed open here, its
  // pipe would never report end of file, and an open failWrite would block the read below forever.
  childIn.reset();
  childOut.reset();
  childErr.reset();
  failWrite.reset();
  socketCopy.reset();
  ChildFailure failure{};
  ssize_t got;
  // Blocks until the exec or an exit closes the child's end. Nothing read means no failure was
  // reported; any bytes describe the step that failed.
  do {
    got = ::read(failRead.get(), &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    int status = 0;
    while (!reap(forked, status)) waitForExit(forked);
    // ECHILD replaces a zero error, which would otherwise read as success.
    return {failure.error != 0 ? failure.error : ECHILD, std::generic_category()};
  }
  child.pid = forked;
  return {};
}

// Never waits, so the mutex is held only briefly; false means the child still runs, and callers
// that must wait pair it with waitForExit. ECHILD counts as ended, as when the system collected
// the child itself because SIGCHLD is ignored; status then keeps the caller's value.
bool Process::State::reap(pid_t child, int& status) {
  std::lock_guard lock(mutex);
  pid_t got;
  do {
    got = ::waitpid(child, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == child || (got < 0 && errno == ECHILD)) {
    pid = 0;
    ChildRecords::childEnded(child);
    return true;
  }
  return false;
}

ProcessResult Process::State::supervise(Child& child, const ChunkHandler& onOutput, const ChunkHandler& onError) {
  ProcessResult result;
  result.processId = child.pid;
  const bool hasDeadline = timeout.has_value();
  const auto deadline = hasDeadline ? Clock::now() + *timeout : Clock::time_point::max();
  // Becomes readable when the child exits, so one poll covers output and exit together. If the
  // call fails the descriptor is empty and the loop falls back to short waits.
  Fd pidFd(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));

  // A child that stops reading its input must not kill us with SIGPIPE: block it on this thread and take
  // any pending one before returning.
  sigset_t pipeSignal, previousMask;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &previousMask);
  bool sawBrokenPipe = false;

  std::size_t inputOffset = 0;
  if (child.input) {
    // A blocking write of a long text could deadlock: we would wait for the child to read while it
    // waits for us to drain its output.
    setNonBlocking(child.input.get());
    // Closing at once gives the child its end of file; there would be nothing to write that could
    // trigger the close later.
    if (standardInput->empty()) child.input.reset();
  }
  std::array<char, kChunkSize> buffer;
  bool exited = false;
  int status = 0;
  std::optional<Clock::time_point> lastActivityAfterExit;

  // Takes at most one chunk per round, so neither stream starves the other or the deadline. The
  // chunk goes to the handler if there is one, else into the result. End of file and real errors
  // close the descriptor, which takes it out of the next poll.
  const auto deliver = [&](Fd& fd, const ChunkHandler& handler, std::string& sink) {
    ssize_t n;
    do {
      n = ::read(fd.get(), buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
      if (handler) {
        handler(chunk);
      } else {
        sink.append(chunk);
      }
      // Output after the exit restarts the quiet period: a last chunk at 400 ms keeps the pipes
      // open until about 1400 ms.
      if (exited) lastActivityAfterExit = Clock::now();
    } else if (n == 0 || errno != EAGAIN) {
      fd.reset();
    }
  };

  // Goes on after the exit until both outputs are closed, because the pipes may still hold text
  // the child wrote.
  while (!exited || child.output || child.error) {
    if (exited && lastActivityAfterExit && Clock::now() - *lastActivityAfterExit > kDrainAfterExit) break;

    std::array<pollfd, 4> fds{};
    std::size_t count = 0;
    // Positions shift as descriptors close, hence the recorded indexes; -1 means not polled. Once
    // the input is closed, output is at 0, errors at 1 and the pidfd at 2.
    int inIndex = -1, outIndex = -1, errIndex = -1, pidIndex = -1;
    if (child.input) {
      inIndex = static_cast<int>(count);
      fds[count++] = {child.input.get(), POLLOUT, 0};
    }
    if (child.output) {
      outIndex = static_cast<int>(count);
      fds[count++] = {child.output.get(), POLLIN, 0};
    }
    if (child.error) {
      errIndex = static_cast<int>(count);
      fds[count++] = {child.error.get(), POLLIN, 0};
    }
    if (!exited && pidFd) {
      pidIndex = static_cast<int>(count);
      fds[count++] = {pidFd.get(), POLLIN, 0};
    }

    int waitMs = -1;
    if (!pidFd && !exited) waitMs = 50;  // no pidfd (old kernel): look for the exit now and then
    if (exited) waitMs = static_cast<int>(kDrainAfterExit.count());
    if (hasDeadline && !result.timedOut) {
      // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on a zero wait. The clamp keeps
      // the count within an int; a longer deadline simply takes several rounds.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      const int leftMs = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      waitMs = waitMs < 0 ? leftMs : std::min(waitMs, leftMs);
    }

    const int ready = ::poll(fds.data(), count, waitMs);
    // An interrupted poll goes on, skipping the descriptors but still checking the exit and the
    // deadline.
    if (ready < 0 && errno != EINTR) break;

    if (ready > 0) {
      if (inIndex >= 0 && fds[inIndex].revents != 0) {
        const std::string& text = *standardInput;
        // The pipe may take only part of the text; the offset carries the rest to the next round.
        const ssize_t n = ::write(child.input.get(), text.data() + inputOffset, text.size() - inputOffset);
        if (n > 0) inputOffset += static_cast<std::size_t>(n);
        if (n < 0 && errno == EPIPE) sawBrokenPipe = true;
        // Closing after the last byte is what tells the child its input has ended.
        if ((n < 0 && errno != EAGAIN && errno != EINTR) || inputOffset == text.size()) child.input.reset();
      }
      if (outIndex >= 0 && fds[outIndex].revents != 0) deliver(child.output, onOutput, result.output);
      if (errIndex >= 0 && fds[errIndex].revents != 0) deliver(child.error, onError, result.error);
    }

    // Without a pidfd each round tries to reap, which costs little since reap never waits.
    if (!exited && (pidIndex < 0 || (ready > 0 && fds[pidIndex].revents != 0))) {
      if (reap(child.pid, status)) {
        exited = true;
        child.input.reset();
        // Starts the quiet period even when no output follows the exit.
        lastActivityAfterExit = Clock::now();
      }
    }

    if (!exited && hasDeadline && !result.timedOut && Clock::now() >= deadline) {
      // Set once, so the kill is sent a single time; the loop then continues until the child is
      // reaped.
      result.timedOut = true;
      std::lock_guard lock(mutex);
      // A pid of zero would signal our own process group. The negative pid reaches the descendants
      // still in the child's group, the plain one the child itself even if it has left that group.
      if (pid != 0) {
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
      }
    }
  }
  // Reached only when poll failed while the child was running; this then waits for it without a
  // deadline.
  if (!exited) {
    while (!reap(child.pid, status)) waitForExit(child.pid);
  }

  // A failed write left SIGPIPE pending on this thread, and restoring the old mask would deliver
  // it. The zero timeout keeps this from blocking.
  if (sawBrokenPipe) {
    const timespec zero{0, 0};
    ::sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);

  // At most one of the two is set: an exit code, or the signal that ended the child.
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.terminationSignal = WTERMSIG(status);
  return result;
}

Process::Process(std::string executable, std::vector<std::string> arguments) : state_(std::make_shared<State>()) {
  state_->executable = std::move(executable);
  state_->arguments = std::move(arguments);
}

// Kills a started child that is still running, with its group, and waits for the runner, so the
// exit handler has finished before this returns unless it is the one destroying us.
Process::~Process() {
  if (state_->runner.joinable()) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->pid != 0) {
        ::kill(-state_->pid, SIGKILL);
        ::kill(state_->pid, SIGKILL);
      }
    }
    if (state_->runner.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself; its own share of the state keeps that alive until it ends.
      state_->runner.detach();  // destroyed from its own onExit: the thread ends right after
    } else {
      state_->runner.join();
    }
  }
}

void Process::setEnvironment(std::map<std::string, std::string> environment) {
  state_->environment = std::move(environment);
}
void Process::setInheritEnvironment(bool inherit) { state_->inheritEnvironment = inherit; }
void Process::setWorkingDirectory(std::string folder) { state_->workingDirectory = std::move(folder); }
void Process::setStandardInput(std::string text) { state_->standardInput = std::move(text); }
void Process::setUser(std::string userName) { state_->user = std::move(userName); }
void Process::setTimeout(std::chrono::milliseconds timeout) { state_->timeout = timeout; }
void Process::setListeningSocket(int fd) { state_->listeningSocket = fd; }

ProcessResult Process::run() {
  ProcessResult result;
  // The exchange marks the object used and reports whether it was already.
  if (std::exchange(state_->used, true)) {
    result.startError = std::make_error_code(std::errc::operation_in_progress);
    return result;
  }
  State::Child child;
  if ((result.startError = state_->spawn(child))) return result;
  return state_->supervise(child, {}, {});
}

bool Process::start(ChunkHandler onOutput, ChunkHandler onError, ExitHandler onExit) {
  ProcessResult failed;
  if (std::exchange(state_->used, true)) {
    failed.startError = std::make_error_code(std::errc::operation_in_progress);
    if (onExit) onExit(failed);
    return false;
  }
  // The child is forked on the thread that watches it, which lives until the child has ended: a child tied
  // to its parent's life gets its signal when the forking thread ends, so never while it is still wanted.
  std::promise<std::error_code> spawned;
  std::future<std::error_code> spawnResult = spawned.get_future();
  state_->runner = std::thread([state = state_, spawned = std::move(spawned), onOutput = std::move(onOutput),
                                onError = std::move(onError), onExit]() mutable {
    State::Child child;
    std::error_code error;
    try {
      error = state->spawn(child);
    } catch (const std::exception&) {
      error = std::make_error_code(std::errc::not_enough_memory);
    }
    spawned.set_value(error);
    // The exit handler is not called here; start calls it for a failed spawn, so it runs once.
    if (error) return;
    ProcessResult result;
    try {
      result = state->supervise(child, onOutput, onError);
    } catch (const std::exception& e) {
      result.startError = std::make_error_code(std::errc::io_error);
      result.error = e.what();
    }
    try {
      if (onExit) onExit(result);
    } catch (...) {
      // A failing handler must not take the process down with it.
    }
  });
  failed.startError = spawnResult.get();
  if (failed.startError) {
    // Joined first, so the handler below runs with no runner left. It runs on the caller's thread,
    // unlike after a successful start.
    state_->runner.join();
    if (onExit) onExit(failed);
    return false;
  }
  return true;
}

void Process::waitUntilExit() {
  // From the runner's own handlers this returns at once, as waiting for itself would never end.
  if (state_->runner.joinable() && state_->runner.get_id() != std::this_thread::get_id()) state_->runner.join();
}

pid_t Process::pid() const {
  std::lock_guard lock(state_->mutex);
  return state_->pid;
}

bool Process::sendSignal(int signal) {
  // Holding the mutex keeps reap from collecting the child in between, so the signal cannot hit a
  // reused pid. Unlike a timeout, it goes to the child alone and not its group.
  std::lock_guard lock(state_->mutex);
  return state_->pid != 0 && ::kill(state_->pid, signal) == 0;
}

std::error_code Process::kill(pid_t pid, int signal) {
  // Zero and negative values address process groups, or every process we may signal, and are
  // refused.
  if (pid < 1) return std::make_error_code(std::errc::invalid_argument);
  if (::kill(pid, signal) != 0) return lastError();
  return {};
}

std::vector<ProcessEntry> Process::runningProcesses(std::string_view procRoot) {
  namespace fs = std::filesystem;
  std::vector<ProcessEntry> entries;
  std::error_code ec;
  // Incrementing with an error code ends the scan on a failure instead of throwing, keeping the
  // entries found so far.
  for (fs::directory_iterator it(fs::path(procRoot), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only folders named by digits are processes; procfs also holds names such as "self" and
    // "meminfo".
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(std::stol(name));
    if (entry.pid <= 0) continue;

    std::ifstream status(it->path() / "status");
    bool haveUid = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) {
        std::istringstream fields(line.substr(4));
        unsigned long real = 0, effective = 0;
        // The fields are real, effective, saved and filesystem ids: "Uid: 1000 0 0 0" belongs to a
        // process started by 1000 and acting as 0, and gives 0.
        if (fields >> real >> effective) {
          entry.effectiveUid = static_cast<uid_t>(effective);
          haveUid = true;
        }
        break;
      }
    }
    if (!haveUid) continue;  // gone while we looked

    std::error_code linkError;
    const fs::path exe = fs::read_symlink(it->path() / "exe", linkError);
    // The link is often unreadable for other users' processes and absent for kernel threads; those
    // entries stay, with an empty path.
    if (!linkError) entry.executablePath = exe.string();
    std::ifstream comm(it->path() / "comm");
    std::getline(comm, entry.commandName);
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  return entries;
}

std::vector<pid_t> Process::pidsForExecutable(std::string_view executable, std::optional<uid_t> owner,
                                              std::string_view procRoot) {
  std::vector<pid_t> pids;
  if (executable.empty()) return pids;
  // A slash asks for an exact path, otherwise only the file name counts. "sleep" finds
  // /usr/bin/sleep, but "/bin/sleep" does not, since procfs gives the resolved path.
  const bool wholePath = executable.find('/') != std::string_view::npos;
  for (const auto& entry : runningProcesses(procRoot)) {
    if (entry.executablePath.empty()) continue;
    if (owner && entry.effectiveUid != *owner) continue;
    std::string_view candidate = entry.executablePath;
    // In "/usr/bin/sleep" the last slash is at 8, so the name starts at 9. With no slash, npos
    // plus one wraps to 0 and keeps the whole text.
    if (!wholePath) candidate = candidate.substr(candidate.rfind('/') + 1);
    if (candidate == executable) pids.push_back(entry.pid);
  }
  return pids;
}

}  // namespace platform
