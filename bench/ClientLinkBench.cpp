// Round trips per second of small client-link messages with 1, 10 and 100 connected clients, beside a
// plain loopback echo server of the same frames, in alternating rounds: the link's rate over the echo's,
// median and spread, against the goal of at least 0.9 at every count. The link runs with the limits the
// daemon reads from its settings file, whose connection limit the benchmark raises there, so every client
// of one uid is served; a round in which a client is refused or a read fails fails its comparison, and no
// figure is printed for it.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "bench/BenchScratch.h"
#include "bench/BenchSupport.h"
#include "daemon/core/ClientLink.h"
#include "daemon/core/ClientLinkDispatcher.h"
#include "daemon/core/ClientLinkLimits.h"
#include "daemon/core/ClientLinkTrace.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using velmor::ClientLinkMessage;

namespace {

constexpr int kClientCounts[] = {1, 10, 100};
// Round trips of one round, shared among the clients.
constexpr std::int64_t kRoundTrips = 40'000;

class EchoDispatcher : public velmor::daemon::ClientLinkDispatcher {
 public:
  void didReceiveIPCMessage(const ClientLinkMessage& message,
                            const std::shared_ptr<velmor::daemon::ClientLinkConnection>& socket) override {
    socket->sendMessage(ClientLinkMessage::make("EchoReply", message.data), 100);
  }
};

// Echoes every frame back as it came: the cost of the loopback and the framing alone.
class PlainEchoSession : public std::enable_shared_from_this<PlainEchoSession> {
 public:
  explicit PlainEchoSession(tcp::socket s) : socket_(std::move(s)) {}
  void start() { readHeader(); }

 private:
  void readHeader() {
    asio::async_read(socket_, asio::buffer(header_), [self = shared_from_this()](auto ec, std::size_t) {
      if (ec) return;
      self->body_.resize(ClientLinkMessage::decodeLength(self->header_));
      asio::async_read(self->socket_, asio::buffer(self->body_), [self](auto ec2, std::size_t) {
        if (ec2) return;
        std::array<asio::const_buffer, 2> out{asio::buffer(self->header_), asio::buffer(self->body_)};
        asio::async_write(self->socket_, out, [self](auto ec3, std::size_t) {
          if (!ec3) self->readHeader();
        });
      });
    });
  }
  tcp::socket socket_;
  unsigned char header_[8];
  std::string body_;
};

class PlainEchoServer {
 public:
  explicit PlainEchoServer(asio::io_context& io) : acceptor_(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    accept();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  void accept() {
    acceptor_.async_accept([this](auto ec, tcp::socket s) {
      if (ec) return;
      s.set_option(tcp::no_delay(true));
      std::make_shared<PlainEchoSession>(std::move(s))->start();
      accept();
    });
  }
  tcp::acceptor acceptor_;
};

int connectTo(std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool readFrame(int fd, std::string& buffer) {
  auto readExactly = [fd](char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t r = read(fd, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  };
  unsigned char header[8];
  if (!readExactly(reinterpret_cast<char*>(header), 8)) return false;
  buffer.resize(ClientLinkMessage::decodeLength(header));
  return readExactly(buffer.data(), buffer.size());
}

// Each iteration: every client sends one small message, then every client reads its reply. A client the
// server does not take, or a reply that does not come, fails the round.
void runRoundTrips(benchmark::State& state, std::uint16_t port) {
  const int clients = static_cast<int>(state.range(0));
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    const int fd = connectTo(port);
    if (fd < 0) {
      state.SkipWithError("connect");
      break;
    }
    fds.push_back(fd);
  }
  const std::string frame = ClientLinkMessage::frame(
      ClientLinkMessage::make("clientStatus", {{"profileName", ""}, {"UserName", "bench"}, {"n", 42}}));
  std::string reply;
  for (auto _ : state) {
    if (fds.size() != static_cast<std::size_t>(clients)) break;
    bool failed = false;
    for (int fd : fds) {
      if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) failed = true;
    }
    for (int fd : fds) {
      if (!failed && !readFrame(fd, reply)) failed = true;
    }
    if (failed) {
      state.SkipWithError("a client was refused or its reply did not come");
      break;
    }
  }
  for (int fd : fds) close(fd);
  state.SetItemsProcessed(state.iterations() * clients);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * clients), benchmark::Counter::kIsRate);
}

struct Loop {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(io);
  std::thread thread;
  void start() {
    thread = std::thread([this] { io.run(); });
  }
  ~Loop() {
    guard.reset();
    io.stop();
    if (thread.joinable()) thread.join();
  }
};

void BM_ClientLink(benchmark::State& state) {
  velmor::daemon::ClientLinkTrace::setSink([](std::string_view) {});
  Loop loop;
  EchoDispatcher dispatcher;
  auto link = std::make_unique<velmor::daemon::ClientLink>(loop.io, dispatcher);
  link->setLimits(velmor::daemon::ClientLinkLimits::fromSettings());
  link->initializeTCPServer("");
  loop.start();
  runRoundTrips(state, link->port());
  loop.guard.reset();
  loop.io.stop();
  loop.thread.join();
  link.reset();
}

void BM_PlainEcho(benchmark::State& state) {
  Loop loop;
  PlainEchoServer server(loop.io);
  loop.start();
  runRoundTrips(state, server.port());
}

// The same number of round trips at every count, in as many iterations as that takes.
#define VELMOR_CLIENT_COUNT(n)                                                                       \
  BENCHMARK(BM_ClientLink)->Name("BM_ClientLink/clients" #n)->Arg(n)->Iterations(kRoundTrips / n)->UseRealTime(); \
  BENCHMARK(BM_PlainEcho)->Name("BM_PlainEcho/clients" #n)->Arg(n)->Iterations(kRoundTrips / n)->UseRealTime();
VELMOR_CLIENT_COUNT(1)
VELMOR_CLIENT_COUNT(10)
VELMOR_CLIENT_COUNT(100)
#undef VELMOR_CLIENT_COUNT

}  // namespace

int main(int argc, char** argv) {
  std::optional<benchsupport::BenchScratch> scratch;
  std::vector<benchsupport::Comparison> comparisons;
  for (const int clients : kClientCounts) {
    const std::string suffix = "/clients" + std::to_string(clients);
    comparisons.push_back({"client link round trips, " + std::to_string(clients) + " clients",
                           "plain Asio loopback echo of the same frames", "BM_ClientLink" + suffix,
                           "BM_PlainEcho" + suffix, benchsupport::atLeast(0.9), true});
  }
  return benchsupport::compareInRounds(
      argc, argv, "ClientLinkBench",
      [&] {
        // All clients are this process's uid: the daemon's own limit of connections per uid is raised
        // through its settings file, as an administrator would.
        scratch.emplace("velmor-linkbench");
        scratch->useResource({}, {{"ClientLinkConnectionsPerUid", "1000"}});
      },
      comparisons, 7);
}
