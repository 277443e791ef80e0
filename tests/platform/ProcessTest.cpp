/*
 * Runs real system programs through Process and checks what comes back: both output streams, exit
 * code or signal, start errors, environment, user and working folder. Synchronous tests set up a
 * Process, call run() and look at the ProcessResult; asynchronous ones pass handlers to start()
 * and wait before they read what the handlers gathered. The last tests look processes up by
 * executable, first in a made-up process folder and then in the real one. The programs are named
 * by absolute path, so the tests need a usual Unix system.
 */
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace platform {
namespace {

constexpr const char* kShell = "/bin/sh";

// The child gets just the given map, so a script finds tools such as head and tr through the PATH
// set here and not through that of the test run.
ProcessResult shell(const std::string& script, std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}}) {
  Process p(kShell, {"-c", script});
  p.setEnvironment(std::move(env));
  return p.run();
}

TEST(ProcessTest, DrainsLargeOutputOnBothPipesTogether) {
  // Several MiB on each stream, written interleaved: reading one pipe to its end before the other would
  // deadlock once the other pipe's buffer is full.
  const std::size_t mib = 4;
  // Each of the 4 rounds writes 1048576 bytes to either stream, which makes 4 << 20 = 4194304
  // bytes per pipe. The letters differ, so a byte that ends up in the wrong stream shows.
  const auto result = shell("i=0; while [ $i -lt " + std::to_string(mib) +
                            " ]; do head -c 1048576 /dev/zero | tr '\\0' o; head -c 1048576 /dev/zero | tr '\\0' e >&2;"
                            " i=$((i+1)); done");
  ASSERT_FALSE(result.startError) << result.startError.message();
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output.size(), mib << 20);
  EXPECT_EQ(result.error.size(), mib << 20);
  EXPECT_EQ(result.output.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(result.error.find_first_not_of('e'), std::string::npos);
}

TEST(ProcessTest, StandardInputIsWrittenWhileOutputIsRead) {
  // cat echoes as it reads, so 3 MiB in and out only finish when writing and reading overlap.
  std::string input(3 << 20, 'x');
  // The odd last byte shows that the very end of the input arrives, and arrives last.
  input.back() = 'y';
  Process p("/bin/cat");
  p.setStandardInput(input);
  const auto result = p.run();
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, input);
}

TEST(ProcessTest, WithoutInputTheChildReadsEndOfFile) {
  // cat ends at end of file, so a child left with an open, silent input would keep run() from
  // returning.
  const auto result = Process("/bin/cat").run();
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.output, "");
}

TEST(ProcessTest, ChildThatStopsReadingInputDoesNotHurtTheParent) {
  Process p(kShell, {"-c", "exit 3"});
  // 8 MiB is far more than a pipe holds, so the shell exits with most of it unwritten. The parent
  // then writes to a pipe without a reader, which must neither end it by SIGPIPE nor hide the exit
  // status 3.
  p.setStandardInput(std::string(8 << 20, 'z'));
  const auto result = p.run();
  EXPECT_FALSE(result.startError);
  EXPECT_EQ(result.exitStatus, 3);
}

TEST(ProcessTest, ReportsExitCodesAndSignals) {
  struct Case {
    const char* script;
    int exitStatus;
    int signal;
  };
  // $$ is the shell's own pid, so the last two scripts die by a signal. Such a child has no exit
  // code: exitStatus is then -1 and terminationSignal holds the number, while after a normal exit
  // the signal is 0.
  const Case cases[] = {
      {"exit 0", 0, 0},
      {"exit 7", 7, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", -1, SIGTERM},
      {"kill -KILL $$", -1, SIGKILL},
  };
  for (const auto& c : cases) {
    const auto result = shell(c.script);
    EXPECT_FALSE(result.startError) << c.script;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.script;
    EXPECT_EQ(result.terminationSignal, c.signal) << c.script;
    EXPECT_EQ(result.succeeded(), c.exitStatus == 0) << c.script;
  }
}

TEST(ProcessTest, StartFailuresComeBackAsErrors) {
  testsupport::TempDir dir;
  {
    // The program is missing only once the child tries to run it, yet the caller must get the
    // plain errno of that failure and not an exit code.
    const auto result = Process(dir.file("missing-program")).run();
    EXPECT_EQ(result.startError, std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(result.succeeded());
  }
  {
    Process p("/bin/true");
    p.setWorkingDirectory(dir.file("no-such-folder"));
    EXPECT_TRUE(p.run().startError);
  }
  {
    Process p("/bin/true");
    p.setUser("no-such-user-velmor");
    EXPECT_TRUE(p.run().startError);
  }
  {
    Process p("/bin/true");
    // A name with "=" cannot be passed on: "A=B=x" would reach the child as A with the value
    // "B=x".
    p.setEnvironment({{"A=B", "x"}});
    EXPECT_TRUE(p.run().startError);
  }
}

TEST(ProcessTest, EnvironmentIsExactlyTheGivenMap) {
  ::setenv("VELMOR_PARENT_ONLY", "leak", 1);
  Process p("/usr/bin/env");
  p.setEnvironment({{"ONE", "1"}, {"TWO", "two words"}, {"EMPTY", ""}});
  const auto result = p.run();
  // env prints its variables as it received them, so the output follows the sorted order of the
  // map. Comparing the whole text also proves that VELMOR_PARENT_ONLY did not come along.
  EXPECT_EQ(result.output, "EMPTY=\nONE=1\nTWO=two words\n");

  Process inherit("/usr/bin/env");
  inherit.setInheritEnvironment(true);
  // With inheritance on, the given entries win over the parent's. The old value must be gone, not
  // merely come second, as a child could otherwise pick either.
  inherit.setEnvironment({{"VELMOR_PARENT_ONLY", "replaced"}});
  const auto inherited = inherit.run().output;
  EXPECT_NE(inherited.find("VELMOR_PARENT_ONLY=replaced\n"), std::string::npos);
  EXPECT_EQ(inherited.find("VELMOR_PARENT_ONLY=leak"), std::string::npos);
  ::unsetenv("VELMOR_PARENT_ONLY");
}

TEST(ProcessTest, HandsAListeningSocketAsDescriptorThreeTheSocketActivationWay) {
  // The socket is close-on-exec here, so the child's copy at descriptor 3 must have that flag off
  // or it would vanish when the program starts. The port stays 0, which lets the kernel choose a
  // free one.
  UniqueFd listening(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listening.get(), 4), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(listening.get(), &st), 0);
  // The child's own pid in LISTEN_PID, which only the child can know, and the socket at 3.
  Process p(kShell,
            {"-c", "echo \"$LISTEN_FDS $LISTEN_PID $$\"; readlink /proc/$$/fd/3; env | grep -c ^LISTEN_"});
  // The leftover LISTEN_FDNAMES must be dropped, as it would describe sockets of another
  // hand-over. The final count of 2 proves it: LISTEN_FDS and LISTEN_PID remain.
  p.setEnvironment({{"PATH", "/usr/bin:/bin"}, {"LISTEN_FDNAMES", "stale"}});
  p.setListeningSocket(listening.get());
  const ProcessResult result = p.run();
  ASSERT_TRUE(result.succeeded()) << result.error;
  const std::string pid = std::to_string(result.processId);
  // For a child with pid 321 and a socket with inode 900 this is "1 321 321", "socket:[900]" and
  // "2" on three lines. The inode shows that descriptor 3 is this very socket.
  EXPECT_EQ(result.output, "1 " + pid + " " + pid + "\nsocket:[" + std::to_string(st.st_ino) + "]\n2\n");
  EXPECT_GE(::fcntl(listening.get(), F_GETFD), 0) << "the descriptor stays the caller's";
}

TEST(ProcessTest, ArgumentsReachTheChildVerbatimWithoutAShell) {
  Process p("/usr/bin/printf", {"[%s]", "a b", "$HOME", ";rm -rf x", "*"});
  // printf repeats its format for each argument, so the brackets show where one ends and the next
  // begins. A shell in between would have split "a b" and expanded $HOME and the star.
  EXPECT_EQ(p.run().output, "[a b][$HOME][;rm -rf x][*]");
}

TEST(ProcessTest, RunsInTheWorkingFolder) {
  testsupport::TempDir dir;
  Process p("/bin/pwd");
  p.setWorkingDirectory(dir.path());
  // pwd prints the path with links resolved, so the expected one is resolved too; the temporary
  // folder may lie behind a link.
  EXPECT_EQ(p.run().output, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(ProcessTest, TimeoutKillsTheChildAndItsGroup) {
  // The shell's own child holds the pipes too; killing only the shell would leave the read waiting.
  Process p(kShell, {"-c", "sleep 30; echo late"});
  p.setEnvironment({{"PATH", "/usr/bin:/bin"}});
  p.setTimeout(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  const auto result = p.run();
  // The bound lies well above the 200 ms timeout and well below the 30 s sleep, so a slow machine
  // passes while a read that waits for the sleep to end does not.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.terminationSignal, SIGKILL);
  EXPECT_FALSE(result.succeeded());
  EXPECT_EQ(result.output, "");
}

TEST(ProcessTest, AsyncStreamsChunksAndCompletesOnce) {
  // The shell reads a line between its outputs, so "got hello" can only come if the input is
  // written while the outputs are being streamed.
  Process p(kShell, {"-c", "echo out; echo err >&2; read line; echo \"got $line\"; exit 4"});
  p.setStandardInput("hello\n");
  std::mutex mutex;
  std::string out, err;
  std::atomic<int> exits{0};
  ProcessResult final;
  // The output handlers may be called from another thread, hence the lock around both texts. They
  // are read without it further down because waitUntilExit() has returned by then.
  ASSERT_TRUE(p.start(
      [&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        out.append(chunk);
      },
      [&](std::string_view chunk) {
        std::lock_guard lock(mutex);
        err.append(chunk);
      },
      [&](const ProcessResult& result) {
        final = result;
        ++exits;
      }));
  p.waitUntilExit();
  EXPECT_EQ(exits.load(), 1);
  EXPECT_EQ(out, "out\ngot hello\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(final.output, "");  // taken by the handler
  EXPECT_EQ(final.exitStatus, 4);
  EXPECT_EQ(p.pid(), 0);
}

TEST(ProcessTest, AsyncPidIsLiveUntilKilled) {
  Process p("/bin/sleep", {"30"});
  std::mutex mutex;
  std::condition_variable done;
  std::optional<ProcessResult> final;
  ASSERT_TRUE(p.start({}, {}, [&](const ProcessResult& result) {
    std::lock_guard lock(mutex);
    final = result;
    done.notify_all();
  }));
  const pid_t pid = p.pid();
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and just asks whether the pid exists.
  EXPECT_EQ(::kill(pid, 0), 0);
  EXPECT_TRUE(p.sendSignal(SIGTERM));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(10), [&] { return final.has_value(); }));
  EXPECT_EQ(final->terminationSignal, SIGTERM);
  lock.unlock();
  p.waitUntilExit();
  EXPECT_EQ(p.pid(), 0);
  // Once the child has been reaped its number can pass to a stranger, so a late signal must be
  // refused instead of sent.
  EXPECT_FALSE(p.sendSignal(SIGTERM));
}

TEST(ProcessTest, AsyncStartFailureCallsExitAtOnce) {
  Process p("/nonexistent/velmor-tool");
  bool called = false;
  EXPECT_FALSE(p.start({}, {}, [&](const ProcessResult& result) {
    called = true;
    // A failed start still goes through the exit handler, and before start() returns: "called" is
    // read straight afterwards without any wait.
    EXPECT_TRUE(result.startError);
  }));
  EXPECT_TRUE(called);
}

TEST(ProcessTest, DestroyingARunningAsyncProcessKillsIt) {
  pid_t pid = 0;
  {
    Process p("/bin/sleep", {"30"});
    ASSERT_TRUE(p.start({}, {}, {}));
    pid = p.pid();
  }
  ASSERT_GT(pid, 0);
  // A child that was killed but not reaped still answers signal 0, so this holds only if the
  // destructor also waited for it.
  EXPECT_NE(::kill(pid, 0), 0);  // reaped, gone
}

TEST(ProcessTest, KillRefusesGroupAndBroadcastIds) {
  // To the system call these are no single processes: 0 means the caller's group, -1 everything it
  // may signal, and -42 the group 42.
  for (pid_t pid : {0, -1, -42}) {
    EXPECT_EQ(Process::kill(pid, 0), std::make_error_code(std::errc::invalid_argument)) << pid;
  }
  EXPECT_FALSE(Process::kill(::getpid(), 0));
}

TEST(ProcessTest, RunsAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  Process p("/usr/bin/id");
  p.setUser("nobody");
  const auto result = p.run();
  ASSERT_TRUE(result.succeeded()) << result.error;
  EXPECT_EQ(result.output.rfind("uid=" + std::to_string(nobody->pw_uid) + "(", 0), 0u) << result.output;
  EXPECT_NE(result.output.find(" gid=" + std::to_string(nobody->pw_gid) + "("), std::string::npos);
  // Root's supplementary groups are gone.
  EXPECT_EQ(result.output.find("(root)"), std::string::npos) << result.output;
}

TEST(ProcessTest, FindsProcessesByExactExecutable) {
  testsupport::TempDir proc;
  namespace fs = std::filesystem;
  // The real uid is made 5 higher than the effective one, for example "1005 1000 0 0", so reading
  // the wrong column of the Uid line is noticed. The exe link may dangle, as nothing follows it to
  // a file.
  const auto add = [&](const std::string& pid, const std::string& exe, int uid) {
    fs::create_directories(proc.file(pid));
    if (!exe.empty()) fs::create_symlink(exe, proc.file(pid + "/exe"));
    proc.write(pid + "/status", "Name:\tx\nUid:\t" + std::to_string(uid + 5) + "\t" + std::to_string(uid) +
                                    "\t0\t0\n");
    proc.write(pid + "/comm", "x\n");
  };
  add("10", "/opt/velmor/bin/VelmorApp", 1000);
  add("11", "/opt/velmor/bin/VelmorApp", 1001);
  add("12", "/opt/velmor/bin/VelmorAppHelper", 1000);
  add("13", "/home/eve/VelmorApp", 1000);
  add("14", "", 1000);  // executable not readable
  proc.write("self", "not a process");

  using Pids = std::vector<pid_t>;
  EXPECT_EQ(Process::pidsForExecutable("/opt/velmor/bin/VelmorApp", {}, proc.path()), (Pids{10, 11}));
  EXPECT_EQ(Process::pidsForExecutable("/opt/velmor/bin/VelmorApp", 1000, proc.path()), (Pids{10}));
  // A bare name is compared with the last part of the path, in whatever folder, so 13 matches as
  // well; 11 drops out by its uid. A mere beginning such as "Velmor" matches nothing, and an empty
  // name does not match 14, whose executable is unknown.
  EXPECT_EQ(Process::pidsForExecutable("VelmorApp", 1000, proc.path()), (Pids{10, 13}));
  EXPECT_EQ(Process::pidsForExecutable("Velmor", {}, proc.path()), Pids{});
  EXPECT_EQ(Process::pidsForExecutable("", {}, proc.path()), Pids{});

  const auto entries = Process::runningProcesses(proc.path());
  // "self" is left out since its name is not a number. The others come in the order of their pids,
  // so the last entry is 14, which is listed in spite of its unreadable executable.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].effectiveUid, 1000u);
  EXPECT_EQ(entries[0].commandName, "x");
  EXPECT_EQ(entries[4].executablePath, "");
}

TEST(ProcessTest, FindsItselfInTheRealProcessTable) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const auto pids = Process::pidsForExecutable(self, ::geteuid());
  EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
}

}  // namespace
}  // namespace platform
