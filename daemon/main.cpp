// VelmorDaemon: the background service. Runs as root; all lasting work of the system happens here.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
  if (geteuid() != 0) {
    std::fprintf(stderr, "VelmorDaemon must run as root\n");
    return 1;
  }
  std::printf("VelmorDaemon running (pid %d)\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(5));
}
