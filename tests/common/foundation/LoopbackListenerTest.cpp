// The local endpoint a process holds for the tunnel it starts: while it is held, another user can listen
// on no address that would take a connection to 127.0.0.1 at its port, not even once it has stopped
// listening; and the kernel's socket table names the one socket that answers there and who holds it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/foundation/LoopbackListener.h"
#include "platform/AsUser.h"
#include "platform/Process.h"
#include "platform/UniqueFd.h"
#include "tests/support/RsyncServerStandIn.h"

namespace velmor {
namespace {

using testsupport::RsyncServerStandIn;

struct Rival {
  const char* name;
  int family;
  const char* address;
  bool reuseAddress;
};
constexpr Rival kRivals[] = {
    {"127.0.0.1", AF_INET, "127.0.0.1", false},
    {"127.0.0.1 with address reuse", AF_INET, "127.0.0.1", true},
    {"the IPv4 wildcard with address reuse", AF_INET, "0.0.0.0", true},
    {"the IPv6 wildcard, dual-stack, with address reuse", AF_INET6, "::", true},
    {"the mapped address with address reuse", AF_INET6, "::ffff:127.0.0.1", true},
};

// Whether the rival can bind and listen at the port as another user (nobody).
bool rivalListens(const Rival& rival, std::uint16_t port) {
  const auto result = platform::AsUser::run("nobody", [&] {
    platform::UniqueFd fd(::socket(rival.family, SOCK_STREAM, 0));
    const int on = 1, off = 0;
    if (rival.reuseAddress) ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound;
    if (rival.family == AF_INET) {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      ::inet_pton(AF_INET, rival.address, &a.sin_addr);
      bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
      ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_port = htons(port);
      ::inet_pton(AF_INET6, rival.address, &a.sin6_addr);
      bound = ::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    return bound == 0 && ::listen(fd.get(), 1) == 0 ? 0 : 1;
  });
  return result.succeeded();
}

bool connects(std::uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// A fixed port, and port 0, which takes a free port the kernel picks (the tunnels' runs take that one).
TEST(LoopbackListenerTest, HoldsTheAddressAgainstEveryOtherListenerUntilItGoes) {
  if (::geteuid() != 0) GTEST_SKIP() << "the rivals run as another user";
  for (const bool anyPort : {false, true}) {
    SCOPED_TRACE(anyPort ? "a port the kernel picks" : "a fixed port");
    const std::uint16_t wanted = anyPort ? 0 : RsyncServerStandIn::freePort();
    std::string error;
    std::uint16_t port = 0;
    {
      auto held = LoopbackListener::open(wanted, error);
      ASSERT_TRUE(held) << error;
      port = held->port();
      if (anyPort) EXPECT_NE(port, 0);
      else EXPECT_EQ(port, wanted);
      EXPECT_FALSE(LoopbackListener::open(port, error));
      EXPECT_NE(error.find("taken"), std::string::npos) << error;
      for (const Rival& rival : kRivals) EXPECT_FALSE(rivalListens(rival, port)) << "listening: " << rival.name;
      EXPECT_TRUE(connects(port));

      // As when its program has ended: nothing answers, and the address is still no one else's.
      held->stopListening();
      EXPECT_FALSE(connects(port));
      for (const Rival& rival : kRivals) EXPECT_FALSE(rivalListens(rival, port)) << "stopped: " << rival.name;
    }
    EXPECT_TRUE(rivalListens(kRivals[1], port)) << "the port is free once the listener has gone";
  }
}

TEST(LoopbackListenerTest, TheSocketTableNamesTheOneAnsweringSocketAndItsHolder) {
  const std::uint16_t port = RsyncServerStandIn::freePort();
  std::string error;
  auto held = LoopbackListener::open(port, error);
  ASSERT_TRUE(held) << error;
  // A listener on the IPv6 loopback alone takes no connection to 127.0.0.1: it is seen, and changes nothing.
  platform::UniqueFd ipv6(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  ::setsockopt(ipv6.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  sockaddr_in6 loopback6{};
  loopback6.sin6_family = AF_INET6;
  loopback6.sin6_port = htons(port);
  loopback6.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::bind(ipv6.get(), reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6), 0);
  ASSERT_EQ(::listen(ipv6.get(), 1), 0);

  const auto listeners = LoopbackListener::listenersOn(port);
  ASSERT_TRUE(listeners);
  ASSERT_EQ(listeners->size(), 2u);
  for (const auto& entry : *listeners) {
    EXPECT_EQ(entry.port, port);
    if (entry.family == AF_INET) {
      EXPECT_EQ(entry.address, "127.0.0.1");
      EXPECT_EQ(entry.inode, held->inode());
    } else {
      EXPECT_EQ(entry.address, "::1");
      EXPECT_TRUE(entry.ipv6Only);
    }
  }
  EXPECT_TRUE(held->answersOnlyThrough(::getpid(), error)) << error;

  // A process that does not hold the socket is not the one answering.
  platform::Process other("/bin/sleep", {"30"});
  ASSERT_TRUE(other.start({}, {}, [](const platform::ProcessResult&) {}));
  EXPECT_FALSE(held->answersOnlyThrough(other.pid(), error));
  EXPECT_NE(error.find("does not hold"), std::string::npos) << error;
  other.sendSignal(SIGKILL);
  other.waitUntilExit();
}

}  // namespace
}  // namespace velmor
