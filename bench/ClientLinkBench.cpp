// Round trips per second of small client-link messages with 1, 10 and 100 connected clients, beside a
// plain loopback echo server of the same frames; the ratio of the two is printed at the end.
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
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "daemon/core/ClientLink.h"
#include "daemon/core/ClientLinkDispatcher.h"
#include "daemon/core/ClientLinkTrace.h"

namespace asio = boost::asio;
using asio::ip::tcp;
using velmor::ClientLinkMessage;

namespace {

std::map<int, double> linkRates, echoRates;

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

// Each iteration: every client sends one small message, then every client reads its reply.
void runRoundTrips(benchmark::State& state, std::uint16_t port, std::map<int, double>& rates) {
  const int clients = static_cast<int>(state.range(0));
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) fds.push_back(connectTo(port));
  const std::string frame = ClientLinkMessage::frame(
      ClientLinkMessage::make("clientStatus", {{"profileName", ""}, {"UserName", "bench"}, {"n", 42}}));
  std::string reply;
  const auto begin = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (int fd : fds) {
      if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) state.SkipWithError("write");
    }
    for (int fd : fds) {
      if (!readFrame(fd, reply)) state.SkipWithError("read");
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // Google Benchmark calls this repeatedly; the last, longest run is the one kept.
  if (seconds > 0) rates[clients] = static_cast<double>(state.iterations()) * clients / seconds;
  for (int fd : fds) close(fd);
  state.SetItemsProcessed(state.iterations() * clients);
  state.counters["round_trips_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * clients), benchmark::Counter::kIsRate);
  state.counters["clients"] = clients;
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
  link->initializeTCPServer("");
  loop.start();
  runRoundTrips(state, link->port(), linkRates);
  loop.guard.reset();
  loop.io.stop();
  loop.thread.join();
  link.reset();
}

void BM_PlainEcho(benchmark::State& state) {
  Loop loop;
  PlainEchoServer server(loop.io);
  loop.start();
  runRoundTrips(state, server.port(), echoRates);
}

BENCHMARK(BM_ClientLink)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();
BENCHMARK(BM_PlainEcho)->Arg(1)->Arg(10)->Arg(100)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [clients, link] : linkRates) {
    auto echo = echoRates.find(clients);
    if (echo == echoRates.end() || echo->second <= 0) continue;
    std::printf("clients %3d: client link %.0f round trips/s, plain echo %.0f/s, ratio %.2f\n", clients, link,
                echo->second, link / echo->second);
  }
  return 0;
}
