#include "common/foundation/SSLTunnelProcess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "common/foundation/LoopbackListener.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"
#include "platform/UniqueFd.h"

namespace velmor {
namespace tunnel_process {

// The pid on the first line of the file, 0 for anything else; read without following a link, 32 bytes at
// most (the folder may be the tunnel's unprivileged account's).
pid_t pidInFile(const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char text[32];
  const ssize_t n = ::read(fd.get(), text, sizeof text);
  long value = 0;
  for (ssize_t i = 0; i < n; ++i) {
    if (text[i] == '\n') break;
    if (text[i] < '0' || text[i] > '9' || value > 100000000) return 0;
    value = value * 10 + (text[i] - '0');
  }
  return static_cast<pid_t>(value);
}

}  // namespace tunnel_process

SSLTunnelProcess::~SSLTunnelProcess() { stop(); }

bool SSLTunnelProcess::reserve(std::uint16_t port, std::string& error) {
  stop();
  auto listener = LoopbackListener::open(port, error);
  if (!listener) return false;
  std::lock_guard lock(mutex_);
  listener_ = std::make_shared<LoopbackListener>(std::move(*listener));
  return true;
}

bool SSLTunnelProcess::start(const Launch& launch, std::string& error) {
  std::shared_ptr<LoopbackListener> listener;
  {
    std::lock_guard lock(mutex_);
    if (process_) {
      error = "a tunnel runs already";
      return false;
    }
    listener = listener_;
  }
  if (!listener) {
    error = "no local endpoint is reserved for the tunnel";
    return false;
  }
  // A pid file an earlier tunnel left must not answer for this one.
  platform::SecureFile::remove(launch.pidPath);
  auto process =
      std::make_shared<platform::Process>(launch.program, std::vector<std::string>{launch.configurationPath});
  process->setEnvironment({{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
  process->setListeningSocket(listener->fd());
  {
    std::lock_guard lock(mutex_);
    process_ = process;
  }
  // The output is read and dropped, so the tunnel never blocks on a full pipe. A tunnel that ends leaves
  // its port refusing connections, still reserved, so nothing else answers there until stop().
  const auto drop = [](std::string_view) {};
  if (!process->start(drop, drop,
                      [listener](const platform::ProcessResult&) { listener->stopListening(); })) {
    error = "the tunnel program could not be started";
    stop();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + launch.startWait;
  for (pid_t child; (child = process->pid()) > 0;) {
    if (tunnel_process::pidInFile(launch.pidPath) == child) {
      if (!listener->answersOnlyThrough(child, error)) break;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "the tunnel did not come up in time";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (error.empty()) error = "the tunnel program ended";
  stop();
  return false;
}

void SSLTunnelProcess::stop(std::chrono::milliseconds grace) {
  std::shared_ptr<platform::Process> process;
  std::shared_ptr<LoopbackListener> listener;
  {
    std::lock_guard lock(mutex_);
    process = std::move(process_);
    listener = std::move(listener_);
  }
  if (process) {
    // A chance to close its connections first, when a grace is given; killed when it does not take it.
    if (grace.count() > 0 && process->sendSignal(SIGTERM)) {
      const auto deadline = std::chrono::steady_clock::now() + grace;
      while (process->pid() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    process->sendSignal(SIGKILL);
    process->waitUntilExit();
  }
  // The endpoint goes last, once nothing of the tunnel holds it.
}

bool SSLTunnelProcess::isRunning() const {
  std::lock_guard lock(mutex_);
  return process_ && process_->pid() > 0;
}

pid_t SSLTunnelProcess::pid() const {
  std::lock_guard lock(mutex_);
  return process_ ? process_->pid() : 0;
}

std::uint16_t SSLTunnelProcess::port() const {
  std::lock_guard lock(mutex_);
  return listener_ ? listener_->port() : 0;
}

}  // namespace velmor
