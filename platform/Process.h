// A child process started from an argument vector (never through a shell), with an explicit environment,
// optional standard input text, both output pipes read together, an optional time-out and an optional user.
// One Process runs once. run() blocks the caller; start() starts and watches the child on a thread the object
// owns and calls the handlers there. Either way the thread that forks a child lives until the child has ended,
// so a child tied to this process's life (ChildRecords) dies only with the process. pid() and sendSignal() are
// safe from any thread; configure only before running.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/types.h>

namespace platform {

struct ProcessResult {
  // Set when the child could not be started: fork, pipes, working folder, user switch or exec failed.
  std::error_code startError;
  // Exit code when the child exited normally, else -1.
  int exitStatus = -1;
  // Signal that ended the child, else 0.
  int terminationSignal = 0;
  // The child's pid once it was started, kept after it ended (pid() is 0 by then).
  pid_t processId = 0;
  // The time-out passed and the child was killed.
  bool timedOut = false;
  // What the child wrote, when no chunk handler took it.
  std::string output;
  std::string error;

  bool succeeded() const { return !startError && !timedOut && terminationSignal == 0 && exitStatus == 0; }
};

// A running process as the kernel's process table shows it.
struct ProcessEntry {
  pid_t pid = 0;
  uid_t effectiveUid = 0;
  std::string executablePath;  // target of /proc/<pid>/exe; empty when it cannot be read
  std::string commandName;     // the kernel's short name (/proc/<pid>/comm)
};

class Process {
 public:
  using ChunkHandler = std::function<void(std::string_view chunk)>;
  using ExitHandler = std::function<void(const ProcessResult& result)>;

  // The executable is a path (absolute, or relative to the working folder); it is not looked up in PATH.
  // The arguments follow the program name, which is the executable path.
  Process(std::string executable, std::vector<std::string> arguments = {});
  // A process started with start() and still running is killed and waited for.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // The child's environment is exactly this map, unless inheritEnvironment is set: then the parent's
  // environment with these entries added or replaced.
  void setEnvironment(std::map<std::string, std::string> environment);
  void setInheritEnvironment(bool inherit);
  void setWorkingDirectory(std::string folder);
  // Written to the child's standard input, which is then closed; without it the input is /dev/null.
  void setStandardInput(std::string text);
  // Runs the child as this user: its uid, primary gid and supplementary groups from the password and group
  // databases, set in the child before exec. Requires privilege unless it is the caller's own user.
  void setUser(std::string userName);
  // After this long the child's process group is killed (SIGKILL) and the result says timedOut.
  void setTimeout(std::chrono::milliseconds timeout);
  // Hands this listening socket to the child as its descriptor 3, announced the socket-activation way:
  // LISTEN_FDS=1 and LISTEN_PID (the child's own pid) in its environment. The descriptor stays the
  // caller's, who keeps it open until the child has started.
  void setListeningSocket(int fd);

  // Starts the child and waits for it, reading both pipes together.
  ProcessResult run();

  // Starts the child and returns at once. Chunks of output and error go to their handlers as they arrive
  // (when a handler is empty, the text is collected in the result instead); onExit comes last. All handlers
  // run on the process's own thread. False (with onExit already called) when it could not be started.
  bool start(ChunkHandler onOutput, ChunkHandler onError, ExitHandler onExit);
  // Waits until a process started with start() has ended and its onExit has returned.
  void waitUntilExit();

  // The child's pid while it runs, else 0.
  pid_t pid() const;
  // Sends a signal to the running child; false when it is not running.
  bool sendSignal(int signal);

  // Sends a signal to any process by id. Ids below 1 are refused (they would name process groups or every
  // process) and give EINVAL.
  static std::error_code kill(pid_t pid, int signal);

  // The processes of the table under procRoot ("/proc"); entries that vanish while read are skipped.
  static std::vector<ProcessEntry> runningProcesses(std::string_view procRoot = "/proc");
  // Processes whose executable is exactly `executable`: with a "/" the whole path must match, without one
  // the last component of the path. Only processes of `owner` when given. Never a substring match.
  static std::vector<pid_t> pidsForExecutable(std::string_view executable, std::optional<uid_t> owner = {},
                                              std::string_view procRoot = "/proc");

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace platform
