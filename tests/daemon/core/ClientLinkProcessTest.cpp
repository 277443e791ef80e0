// The client link of the real VelmorDaemon against local users who misuse it, each a throwaway user of its own:
// a client that closes before it is served never passes for root, a greedy uid holds only its share of the
// frame budget and its long frames leave the reserve to short ones, so another user's messages are read; ten
// large alert bodies from three users leave the daemon about as large as it started while others are served,
// and a burst of connections, or of refused logins, is summed up in the trace instead of flushing it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/foundation/ClientLinkMessage.h"
#include "common/logging/LogFiles.h"
#include "platform/PropertyList.h"
#include "tests/support/DaemonEndToEndTest.h"
#include "tests/support/DaemonProcess.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace velmor::daemon {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using testsupport::DaemonClient;
using testsupport::TestProfile;

class ClientLinkProcessTest : public testsupport::DaemonEndToEndTest {
 protected:
  void SetUp() override {
    if (const auto why = prepareDaemonRun()) GTEST_SKIP() << *why;
  }
  void TearDown() override {
    for (const pid_t child : children_) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    DaemonEndToEndTest::TearDown();
  }

  // Runs the work in a child process as the user; its exit status is what the work answers.
  pid_t runAs(const TestProfile& user, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(user.gid()) != 0 || ::setuid(user.uid()) != 0) ::_exit(90);
      ::_exit(work());
    }
    children_.push_back(child);
    return child;
  }
  // The exit status of a child started by runAs, or -1.
  int waitFor(pid_t child) {
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return -1;
    children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A number of kB from the daemon's /proc status ("VmRSS"), or -1.
  long statusKb(const std::string& field) const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
  }
  // The resident size once start-up has stopped changing it (a few seconds at most).
  long settledKb(const std::string& field) const {
    long last = statusKb(field);
    for (int i = 0; i < 50; ++i) {
      std::this_thread::sleep_for(200ms);
      const long now = statusKb(field);
      if (std::labs(now - last) < 512) return now;
      last = now;
    }
    return last;
  }

  // A fresh client's ping as root is answered within the time.
  static bool answered(std::uint16_t port, std::chrono::milliseconds within) {
    DaemonClient monitor(port);
    if (!monitor.sendMessage("PingFromMonitor", {{"velmorUserName", "acct"}, {"profileName", "root"}})) return false;
    for (auto message = monitor.read(within); message; message = monitor.read(within))
      if ((*message)["type"] == "ResetProfileUser") return true;
    return false;
  }

  struct TraceCount {
    std::size_t connections = 0;
    std::size_t sumsOfUid = 0, sumsOfNoOwner = 0;
  };
  // The connections of the uid the trace tells of, one by one or in the sums of the uid and of connections
  // of no known owner (a client whose socket was gone before the daemon looked at it), once there are as
  // many as expected or after a few seconds.
  TraceCount waitForConnectionsInTrace(uid_t uid, std::size_t expected) const {
    const std::string ofUid = "uid " + std::to_string(uid);
    const std::regex sum(
        R"(Client link sum for (uid \d+|connections of no known owner) over \d+ ms, beside the lines above: (\d+) )"
        R"(more connections accepted, .*, (\d+) more connections refused)");
    TraceCount count;
    for (int i = 0; i < 200 && count.connections < expected; ++i) {
      std::this_thread::sleep_for(50ms);
      count = {};
      std::istringstream lines(wholeDaemonTrace());
      for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (line.find("Accepted new socket with port") != std::string::npos &&
            line.find("from " + ofUid + " ") != std::string::npos) {
          ++count.connections;
        } else if (line.find("Refused a client connection whose owner could not be found") != std::string::npos) {
          ++count.connections;
        } else if (std::regex_search(line, match, sum) &&
                   (match[1] == ofUid || match[1] == "connections of no known owner")) {
          ++(match[1] == ofUid ? count.sumsOfUid : count.sumsOfNoOwner);
          count.connections += std::stoul(match[2]) + std::stoul(match[3]);
        }
      }
    }
    return count;
  }

  std::vector<pid_t> children_;
};

// A frame header claiming `length` bytes.
std::string header(std::uint64_t length) {
  unsigned char bytes[ClientLinkMessage::kHeaderSize];
  ClientLinkMessage::encodeLength(length, bytes);
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

TEST_F(ClientLinkProcessTest, AClientThatClosesBeforeItIsServedNeverPassesForRoot) {
  VELMOR_TEST_PROFILE_OR_SKIP(intruder);
  writeRootFile("etc/velmor/settings.plist", {{"ClientLinkTraceIntervalSeconds", 1}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(answered(port, 10s));

  // Each connection asks for what only root may do (changing the machine's device file) and closes at once,
  // so the daemon mostly looks at it after the client's socket is gone: the kernel's table then names no
  // process for that socket, and uid 0 as its owner.
  constexpr std::size_t kConnections = 300;
  const std::string frame =
      ClientLinkMessage::frame(ClientLinkMessage::make("SaveRootDeviceInfo", {{"intruder", "was here"}}));
  const pid_t child = runAs(*intruder, [&] {
    for (std::size_t i = 0; i < kConnections; ++i) {
      DaemonClient client(port);
      if (!client.connected() || !client.sendRaw(frame)) return 1;
    }
    return 0;
  });
  ASSERT_EQ(waitFor(child), 0);
  const TraceCount count = waitForConnectionsInTrace(intruder->uid(), kConnections);
  EXPECT_EQ(count.connections, kConnections) << wholeDaemonTrace();

  EXPECT_FALSE(testsupport::TempDir::exists(dir_.file("var/lib/velmor/DeviceInfo.plist")))
      << testsupport::TempDir::read(dir_.file("var/lib/velmor/DeviceInfo.plist"));
  // Root's own connections: the first ping's alone.
  const std::string trace = wholeDaemonTrace();
  EXPECT_EQ(trace.find("from uid 0 "), trace.rfind("from uid 0 ")) << trace;
  EXPECT_TRUE(answered(port, 10s));
}

// How the frame budget is shared: a greedy uid opens three frames of 32 MiB that would together take the
// whole (96 MiB) budget, while another user sends a short message longer than the part of a frame outside
// the budget and a long one of 2 MiB.
struct ShareCase {
  const char* name;
  // The greedy uid's share of the budget.
  std::int64_t shareBytes;
  // Whether the other user's long frame is read; the short message is read in every case.
  bool longFrameRead;
};

void PrintTo(const ShareCase& row, std::ostream* out) { *out << row.name; }

class ClientLinkShareTest : public ClientLinkProcessTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ClientLinkShareTest, AGreedyUidLeavesAnotherUsersMessagesRead) {
  VELMOR_TEST_PROFILE_OR_SKIP(greedy);
  VELMOR_TEST_PROFILE_OR_SKIP(other);
  constexpr std::int64_t kBudget = 96ll << 20, kReserve = 32ll << 20;
  writeRootFile("etc/velmor/settings.plist", {{"ClientLinkFrameBudgetBytes", kBudget},
                                              {"ClientLinkFrameReserveBytes", kReserve},
                                              {"ClientLinkFrameBudgetPerUidBytes", GetParam().shareBytes}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  // 32 MiB each beyond the 64 KiB every connection has outside the budget. Every byte but the last is sent,
  // as far as the daemon takes it: a frame ends held whole or closed by the daemon.
  constexpr std::size_t kConnections = 3, kFrame = (32u << 20) + (64u << 10);
  int settled[2];
  ASSERT_EQ(::pipe(settled), 0);
  const pid_t holder = runAs(*greedy, [&] {
    std::vector<std::unique_ptr<DaemonClient>> clients;
    std::vector<std::size_t> sent(kConnections, 0);
    const std::string chunk(1 << 20, ' ');
    for (std::size_t i = 0; i < kConnections; ++i) {
      clients.push_back(std::make_unique<DaemonClient>(port, /*nonBlocking=*/true));
      if (::send(clients.back()->fd(), header(kFrame).data(), 8, MSG_NOSIGNAL) != 8) return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (std::size_t open = kConnections; open > 0;) {
      if (std::chrono::steady_clock::now() > deadline) return 2;
      bool progressed = false;
      for (std::size_t i = 0; i < kConnections; ++i) {
        if (!clients[i] || sent[i] == kFrame - 1) continue;
        const ssize_t n = ::send(clients[i]->fd(), chunk.data(), std::min(chunk.size(), kFrame - 1 - sent[i]),
                                 MSG_NOSIGNAL);
        if (n > 0) {
          sent[i] += static_cast<std::size_t>(n);
          progressed = true;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          clients[i].reset();  // closed by the daemon
        }
        if (!clients[i] || sent[i] == kFrame - 1) --open;
      }
      if (!progressed) std::this_thread::sleep_for(5ms);
    }
    if (::write(settled[1], "s", 1) != 1) return 3;
    // The frames stay held while the test goes on, until it kills this process.
    ::pause();
    return 0;
  });
  ::close(settled[1]);
  char byte = 0;
  pollfd ready{settled[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 150'000), 1);
  ASSERT_EQ(::read(settled[0], &byte, 1), 1) << "the greedy uid's frames were not all taken or closed";
  ::close(settled[0]);
  // The daemon has read all it was sent, so the frames hold what they will.
  for (int i = 0; i < 600 && testsupport::bytesInFlight(port) > 0; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_EQ(testsupport::bytesInFlight(port), 0u);

  // Each is answered with its profile's registration only if the daemon read the padded message; the long
  // one (a type that is never long) is then dropped, and the ping after it on the same connection answered.
  const pid_t asker = runAs(*other, [&] {
    const auto answeredAfter = [&](std::size_t padding) {
      DaemonClient client(port);
      if (padding > 0 && !client.sendMessage("PingFromMonitor", {{"velmorUserName", ""},
                                                                 {"profileName", other->name()},
                                                                 {"padding", std::string(padding, 'p')}}))
        return false;
      if (!client.sendMessage("PingFromMonitor", {{"velmorUserName", ""}, {"profileName", other->name()}}))
        return false;
      for (auto message = client.read(10s); message; message = client.read(10s))
        if ((*message)["type"] == "ResetProfileUser") return true;
      return false;
    };
    const bool shortRead = answeredAfter(512u << 10), longRead = answeredAfter(2u << 20);
    return (shortRead ? 1 : 0) | (longRead ? 2 : 0);
  });
  EXPECT_EQ(waitFor(asker), 1 | (GetParam().longFrameRead ? 2 : 0)) << wholeDaemonTrace();
  EXPECT_TRUE(answered(port, 10s));
  // What was refused to the greedy uid was refused at its share or at what long frames may take.
  EXPECT_NE(wholeDaemonTrace().find("uid " + std::to_string(greedy->uid()) + " holds "), std::string::npos) << wholeDaemonTrace();
  ::kill(holder, SIGKILL);
  waitFor(holder);
}

// With a share of half the budget the greedy uid holds one frame, and long frames of others still fit; with
// a share as large as the budget it holds two, as far as long frames may reach, and only short ones fit.
INSTANTIATE_TEST_SUITE_P(Shares, ClientLinkShareTest,
                         ::testing::Values(ShareCase{"HalfTheBudget", 48ll << 20, true},
                                           ShareCase{"TheWholeBudget", 96ll << 20, false}),
                         [](const ::testing::TestParamInfo<ShareCase>& info) { return info.param.name; });

// A body of 990,000 members of 60-character keys, about 63 MiB: the type says how the daemon takes it.
std::string wideBody(const std::string& type) {
  std::string body = R"({"type":")" + type + R"(","data":{)";
  body.reserve(64u << 20);
  char key[96];
  for (int i = 0; i < 990'000; ++i) {
    std::snprintf(key, sizeof key, "%s\"%060d\":1", i ? "," : "", i);
    body += key;
  }
  return body + "}}";
}

TEST_F(ClientLinkProcessTest, TenLargeAlertBodiesFromThreeUsersLeaveTheDaemonAsLargeAsItStarted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory by design";
#endif
  VELMOR_TEST_PROFILE_OR_SKIP(first);
  VELMOR_TEST_PROFILE_OR_SKIP(second);
  VELMOR_TEST_PROFILE_OR_SKIP(third);
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(answered(port, 10s));
  const long before = settledKb("VmRSS");
  ASSERT_GT(before, 0);

  // Ten alert bodies in all, and beside them one body each of a type that may be long (parsed until it
  // would take more memory than a message may), one after another on each user's connection; a ping at the
  // end tells when the daemon has read them all.
  const std::string alerts = wideBody("RegisterAlerts"), deletions = wideBody("DeleteFilesFromDB");
  std::vector<pid_t> senders;
  const std::pair<const TestProfile*, int> users[] = {{first.get(), 4}, {second.get(), 3}, {third.get(), 3}};
  for (const auto& [user, count] : users) {
    senders.push_back(runAs(*user, [&, user = user, count = count] {
      DaemonClient client(port);
      for (int i = 0; i < count; ++i) {
        if (i == 1 && !client.sendBody(deletions)) return 1;
        if (!client.sendBody(alerts)) return 1;
      }
      // An ordinary alert of the user's own profile, which is signed in to no account here.
      const Json alert = Json::array({{{"AlertString", "There are no scheduled jobs"}, {"AlertOperation", true}}});
      if (!client.sendMessage("RegisterAlerts", {{"ProfileName", user->name()}, {"UserName", "acct"}, {"Data", alert}}))
        return 2;
      if (!client.sendMessage("PingFromMonitor", {{"velmorUserName", ""}, {"profileName", user->name()}})) return 2;
      for (auto message = client.read(240s); message; message = client.read(240s))
        if ((*message)["type"] == "ResetProfileUser") return 0;
      return 3;
    }));
  }
  // Meanwhile other clients are served as usual, however many bodies wait.
  std::vector<int> statuses;
  const auto deadline = std::chrono::steady_clock::now() + 280s;
  for (std::size_t pings = 0; statuses.size() < senders.size(); ++pings) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the bodies were not all read";
    ASSERT_TRUE(answered(port, 5s)) << "ping " << pings;
    std::this_thread::sleep_for(100ms);
    for (const pid_t sender : senders) {
      int status = 0;
      if (::waitpid(sender, &status, WNOHANG) == sender)
        statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
  }
  children_.clear();
  EXPECT_EQ(statuses, std::vector<int>(senders.size(), 0));

  const long after = settledKb("VmRSS");
  std::printf("resident size before %ld kB, after thirteen 63 MiB bodies %ld kB (peak %ld kB)\n", before, after,
              statusKb("VmHWM"));
  EXPECT_LT(after - before, 100 * 1024);
  const std::string trace = wholeDaemonTrace();
  std::size_t refusedForType = 0, refusedForMemory = 0;
  for (std::size_t at = 0; (at = trace.find("too long for its type", at)) != std::string::npos; ++at) ++refusedForType;
  for (std::size_t at = 0; (at = trace.find("would take more memory", at)) != std::string::npos; ++at)
    ++refusedForMemory;
  EXPECT_EQ(refusedForType, 10u) << trace;
  EXPECT_EQ(refusedForMemory, 3u);
  std::size_t refusedForProfile = 0;
  for (std::size_t at = 0; (at = trace.find("Refused RegisterAlerts message: it names no profile signed in", at)) !=
                           std::string::npos;
       ++at)
    ++refusedForProfile;
  EXPECT_EQ(refusedForProfile, 3u);
}

TEST_F(ClientLinkProcessTest, AConnectionBurstIsSummedUpOncePerIntervalAndTheStartUpLinesStay) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  writeRootFile("etc/velmor/settings.plist", {{"ClientLinkTraceIntervalSeconds", 1}});
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(answered(port, 10s));

  constexpr int kCycles = 3000;
  const auto burstStart = std::chrono::steady_clock::now();
  const pid_t child = runAs(*user, [&] {
    for (int i = 0; i < kCycles; ++i)
      if (!DaemonClient(port).connected()) return 1;
    return 0;
  });
  ASSERT_EQ(waitFor(child), 0);
  const double burstSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - burstStart).count();

  // Every cycle is in the trace: traced one by one or counted in a sum.
  const TraceCount count = waitForConnectionsInTrace(user->uid(), kCycles);
  const std::string trace = wholeDaemonTrace();
  EXPECT_EQ(count.connections, static_cast<std::size_t>(kCycles)) << trace;
  // One sum per interval at most, for each of the two.
  const std::size_t intervals = static_cast<std::size_t>(burstSeconds) + 2;
  EXPECT_LE(count.sumsOfUid, intervals);
  EXPECT_LE(count.sumsOfNoOwner, intervals);
  EXPECT_GE(count.sumsOfUid + count.sumsOfNoOwner, 1u);
  // The trace stayed small and kept the lines of the start.
  EXPECT_NE(trace.find("------Start of awakeFromNib: Daemon start--------"), std::string::npos);
  EXPECT_LT(trace.size(), 50'000u);
  EXPECT_TRUE(answered(port, 10s));
}

// Logins that name accounts without login details, or accounts past the most one profile may use here, are
// refused; a flood of them from one uid goes to that uid's share of the trace like a connection burst.
TEST_F(ClientLinkProcessTest, AFloodOfRefusedLoginsIsSummedUpOncePerIntervalAndTheStartUpLinesStay) {
  VELMOR_TEST_PROFILE_OR_SKIP(user);
  writeRootFile("etc/velmor/settings.plist", {{"ClientLinkTraceIntervalSeconds", 1}});
  // Login details of more accounts than a profile may use on the machine (16).
  constexpr int kAccounts = 20, kAdmitted = 16;
  for (int i = 0; i < kAccounts; ++i) loginDetailsOf(*user, "held" + std::to_string(i));
  const std::uint16_t port = start();
  ASSERT_NE(port, 0);
  ASSERT_TRUE(answered(port, 10s));

  constexpr int kLogins = 1500;
  // One in ten names an account past the cap: the registry's refusal line and the login's.
  constexpr std::size_t kRefusalLines = kLogins - kLogins / 10 + 2 * (kLogins / 10);
  const auto floodStart = std::chrono::steady_clock::now();
  const pid_t child = runAs(*user, [&] {
    DaemonClient client(port);
    if (!client.connected()) return 1;
    const auto login = [&](const char* type, const std::string& account) {
      return client.sendMessage(type, {{"velmorUserName", account}, {"profileName", user->name()}});
    };
    for (int i = 0; i < kAdmitted; ++i)
      if (!login("NormalLogin", "held" + std::to_string(i))) return 2;
    for (int i = 0; i < kLogins; ++i) {
      const std::string account =
          i % 10 == 0 ? "held" + std::to_string(kAdmitted + i / 10 % (kAccounts - kAdmitted)) : "nobody" + std::to_string(i);
      if (!login(i % 2 ? "NormalLogin" : "AutoLogin", account)) return 3;
    }
    // Answered once every message before it on the connection has been handled.
    if (!client.sendMessage("PingFromMonitor", {{"profileName", user->name()}})) return 4;
    for (auto message = client.read(30s); message; message = client.read(30s))
      if ((*message)["type"] == "ResetProfileUser") return 0;
    return 5;
  });
  ASSERT_EQ(waitFor(child), 0);
  const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();

  // Every refusal is in the trace, one by one or counted in a sum of the uid.
  const TracedRefusals refusals = refusalsInTrace(
      user->uid(), {"Refused NormalLogin message", "Refused AutoLogin message", "Refused account \"held"}, kRefusalLines);
  const std::string& trace = refusals.trace;
  EXPECT_EQ(refusals.total(), kRefusalLines) << trace;
  EXPECT_GE(refusals.sums, 1u);
  EXPECT_LE(refusals.sums, static_cast<std::size_t>(floodSeconds) + 2);
  EXPECT_NE(trace.find("------Start of awakeFromNib: Daemon start--------"), std::string::npos);
  EXPECT_LT(trace.size(), 50'000u);
  EXPECT_TRUE(answered(port, 10s));
}

}  // namespace
}  // namespace velmor::daemon
