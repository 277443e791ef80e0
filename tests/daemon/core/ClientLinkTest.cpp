#include "daemon/core/ClientLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "daemon/core/ClientLinkDispatcher.h"
#include "daemon/core/ClientLinkTrace.h"
#include "platform/PropertyList.h"
#include "tests/support/TempDir.h"

namespace velmor::daemon {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::string type;
  nlohmann::json data;
  std::optional<std::string> peer;
};

// Records every message; answers "Echo" with "EchoReply" carrying the same data, and "Flood" by sending
// the given number of 1 MiB frames to the connection.
class RecordingDispatcher : public ClientLinkDispatcher {
 public:
  void didReceiveIPCMessage(const ClientLinkMessage& message,
                            const std::shared_ptr<ClientLinkConnection>& socket) override {
    if (message.type == "Echo") socket->sendMessage(ClientLinkMessage::make("EchoReply", message.data));
    if (message.type == "Flood") {
      const std::string big(1 << 20, 'x');
      for (int i = 0; i < message.data.value("count", 0); ++i) socket->sendMessage(ClientLinkMessage::make("Big", big));
    }
    std::lock_guard lock(mutex_);
    received_.push_back({message.type, message.data, socket->peerUserName()});
    cv_.notify_all();
  }
  // Waits until a message of the type has arrived; the messages so far.
  std::vector<Received> waitFor(const std::string& type) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] {
      for (const auto& r : received_) {
        if (r.type == type) return true;
      }
      return false;
    });
    return received_;
  }
  static std::vector<std::string> types(const std::vector<Received>& all) {
    std::vector<std::string> out;
    for (const auto& r : all) out.push_back(r.type);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Received> received_;
};

// A blocking test client.
class Client {
 public:
  // beforeConnect learns the client's own port before the server can see the connection.
  explicit Client(std::uint16_t port, const std::function<void(std::uint16_t)>& beforeConnect = nullptr)
      : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    if (beforeConnect) {
      sockaddr_in own{};
      own.sin_family = AF_INET;
      own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t size = sizeof own;
      bind(fd_, reinterpret_cast<sockaddr*>(&own), sizeof own);
      getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &size);
      beforeConnect(ntohs(own.sin_port));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }
  void sendRaw(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // A frame of the given length field followed by only the given part of its body.
  void sendPartialFrame(std::uint64_t length, const std::string& part) {
    std::string header(8, '\0');
    ClientLinkMessage::encodeLength(length, reinterpret_cast<unsigned char*>(header.data()));
    sendRaw(header + part);
  }
  void sendMessage(const std::string& type, nlohmann::json data = "") {
    sendRaw(ClientLinkMessage::frame(ClientLinkMessage::make(type, std::move(data))));
  }
  // The next frame's body, or nullopt on close or after the timeout.
  std::optional<nlohmann::json> readMessage() {
    std::string header;
    if (!readExactly(8, header)) return std::nullopt;
    std::string body;
    if (!readExactly(ClientLinkMessage::decodeLength(reinterpret_cast<const unsigned char*>(header.data())), body))
      return std::nullopt;
    return nlohmann::json::parse(body);
  }
  // True when the daemon closed the connection (EOF or reset within the timeout).
  bool closedByPeer() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char c;
    return recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  bool readExactly(std::size_t n, std::string& out) {
    out.resize(n);
    for (std::size_t done = 0; done < n;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) return false;
      const ssize_t r = recv(fd_, out.data() + done, n - done, 0);
      if (r <= 0) return false;
      done += static_cast<std::size_t>(r);
    }
    return true;
  }
  int fd_;
  bool connected_ = false;
};

class ClientLinkTest : public ::testing::Test {
 protected:
  void start(ClientLink::PeerUidLookup lookup = nullptr, std::optional<ClientLinkLimits> limits = std::nullopt,
             ClientLink::BodyParser parser = nullptr) {
    link_ = std::make_unique<ClientLink>(io_, dispatcher_);
    if (lookup) link_->setPeerUidLookupForTesting(std::move(lookup));
    if (limits) link_->setLimits(*limits);
    if (parser) link_->setBodyParserForTesting(std::move(parser));
    ASSERT_TRUE(link_->initializeTCPServer(portFile()));
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    guard_.reset();
    io_.stop();
    if (thread_.joinable()) thread_.join();
    link_.reset();
    ClientLinkTrace::setSink(nullptr);
  }
  // Trace lines go to the fixture, which outlives the loop thread.
  void captureTraces() {
    ClientLinkTrace::setSink([this](std::string_view line) {
      std::lock_guard lock(traceMutex_);
      traces_.emplace_back(line);
    });
  }
  std::vector<std::string> traces() {
    std::lock_guard lock(traceMutex_);
    return traces_;
  }
  std::string portFile() const { return dir_.file("run/velmor/port.plist"); }
  // Connections are owned by the uid the test gives each client's port (0 when none is given).
  ClientLink::PeerUidLookup uidsByPort() {
    return [this](std::uint32_t, std::uint16_t srcPort, std::uint32_t, std::uint16_t) {
      std::lock_guard lock(uidMutex_);
      auto it = uids_.find(srcPort);
      return std::optional<uid_t>(it == uids_.end() ? 0 : it->second);
    };
  }
  std::function<void(std::uint16_t)> ownedBy(uid_t uid) {
    return [this, uid](std::uint16_t port) {
      std::lock_guard lock(uidMutex_);
      uids_[port] = uid;
    };
  }
  // Waits until the budget in use satisfies the condition; false after ten seconds.
  bool waitForBudget(const std::function<bool(std::uint64_t)>& condition) {
    for (int i = 0; i < 1000; ++i) {
      if (condition(link_->frameBudgetUsed())) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  static bool echoes(Client& client, int i) {
    client.sendMessage("Echo", {{"i", i}});
    auto reply = client.readMessage();
    return reply && (*reply)["data"]["i"] == i;
  }
  std::uint16_t port() const { return link_->port(); }

  testsupport::TempDir dir_;
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_ =
      boost::asio::make_work_guard(io_);
  RecordingDispatcher dispatcher_;
  std::unique_ptr<ClientLink> link_;
  std::thread thread_;
  std::mutex traceMutex_;
  std::vector<std::string> traces_;
  std::mutex uidMutex_;
  std::map<std::uint16_t, uid_t> uids_;
};

TEST_F(ClientLinkTest, PublishesTheListeningPortInAWorldReadablePropertyList) {
  start();
  ASSERT_NE(port(), 0);
  auto dict = platform::PropertyList::readDictionary(portFile());
  ASSERT_TRUE(dict);
  EXPECT_EQ(dict->at("port").intValue(), port());
  struct stat st{};
  ASSERT_EQ(stat(portFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  Client client(port());
  EXPECT_TRUE(client.connected());
}

TEST_F(ClientLinkTest, FramesAreDispatchedInOrderWhateverTheirSplit_AndBadBodiesAreDropped) {
  start();
  Client client(port());
  const std::string a = ClientLinkMessage::frame(ClientLinkMessage::make("A"));
  const std::string b = ClientLinkMessage::frame(ClientLinkMessage::make("B", {{"n", 2}}));
  auto raw = [](const std::string& body) {
    std::string f(8, '\0');
    ClientLinkMessage::encodeLength(body.size(), reinterpret_cast<unsigned char*>(f.data()));
    return f + body;
  };
  // Two frames in one write, then one frame byte by byte, then garbage, an array, a zero-length frame.
  client.sendRaw(a + b);
  const std::string c = ClientLinkMessage::frame(ClientLinkMessage::make("C"));
  for (char byte : c) client.sendRaw(std::string(1, byte));
  client.sendRaw(raw("not json") + raw("[1,2,3]") + raw(R"({"data":{}})") + raw("") + raw("\xff\xfe{"));
  client.sendMessage("Last");
  const auto all = dispatcher_.waitFor("Last");
  EXPECT_EQ(RecordingDispatcher::types(all), (std::vector<std::string>{"A", "B", "C", "Last"}));
  EXPECT_EQ(all[1].data, (nlohmann::json{{"n", 2}}));
}

TEST_F(ClientLinkTest, RepliesReachTheSender_AndTheSenderIsIdentifiedByUid) {
  start();
  Client client(port());
  client.sendMessage("Echo", {{"profileName", ""}, {"x", "y"}});
  auto reply = client.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["type"], "EchoReply");
  EXPECT_EQ((*reply)["data"]["x"], "y");
  const auto all = dispatcher_.waitFor("Echo");
  ASSERT_EQ(all.size(), 1u);
  passwd* me = getpwuid(getuid());
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(all[0].peer, std::string(me->pw_name));
}

TEST_F(ClientLinkTest, AnOverlongLengthClosesOnlyThatConnection) {
  start();
  Client bad(port());
  Client good(port());
  good.sendMessage("Echo", {{"i", 1}});
  ASSERT_TRUE(good.readMessage());
  std::string header(8, '\0');
  ClientLinkMessage::encodeLength(1ull << 40, reinterpret_cast<unsigned char*>(header.data()));
  bad.sendRaw(header + "{\"type\":");
  EXPECT_TRUE(bad.closedByPeer());
  good.sendMessage("Echo", {{"i", 2}});
  auto reply = good.readMessage();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["data"]["i"], 2);
  Client later(port());
  later.sendMessage("Echo");
  EXPECT_TRUE(later.readMessage());
}

TEST_F(ClientLinkTest, AClientThatStopsReadingDoesNotHoldUpOthers) {
  start();
  Client stuck(port());
  Client other(port());
  // 48 MiB queued toward a client that never reads: far beyond what the socket buffers hold.
  stuck.sendMessage("Flood", {{"count", 48}});
  dispatcher_.waitFor("Flood");
  for (int i = 0; i < 20; ++i) {
    other.sendMessage("Echo", {{"i", i}});
    auto reply = other.readMessage();
    ASSERT_TRUE(reply) << i;
    EXPECT_EQ((*reply)["data"]["i"], i);
  }
}

TEST_F(ClientLinkTest, MessagesNamingAnotherUsersProfileAreRefusedAndLogged) {
  passwd* nobody = getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  const uid_t uid = nobody->pw_uid;
  captureTraces();
  // Every connection is reported as owned by nobody.
  start([uid](std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) { return std::optional<uid_t>(uid); });
  Client client(port());
  for (const char* key : {"profileName", "ProfileName", "Profile", "profile"}) {
    client.sendMessage("Foreign", {{key, "root"}});
  }
  client.sendMessage("NotAText", {{"profileName", 7}});
  client.sendMessage("Own", {{"profileName", "nobody"}, {"velmorUserName", "acct"}});
  client.sendMessage("NoProfile", {{"velmorUserName", "acct"}});
  const auto all = dispatcher_.waitFor("NoProfile");
  EXPECT_EQ(RecordingDispatcher::types(all), (std::vector<std::string>{"Own", "NoProfile"}));
  int refused = 0;
  for (const auto& line : traces()) refused += line.find("Refused message") != std::string::npos;
  EXPECT_EQ(refused, 5);
}

TEST_F(ClientLinkTest, ConnectionsWhoseOwnerIsUnknownAreClosed) {
  start([](std::uint32_t, std::uint16_t, std::uint32_t, std::uint16_t) { return std::optional<uid_t>(); });
  Client client(port());
  client.sendMessage("Echo");
  EXPECT_TRUE(client.closedByPeer());
}

// The real check: a process running as another user connects; the kernel names its uid.
TEST_F(ClientLinkTest, AClientRunAsAnotherUidCannotActForAForeignProfile) {
  passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  start();
  const std::string frames =
      ClientLinkMessage::frame(ClientLinkMessage::make("PingMessage", {{"profileName", "root"}})) +
      ClientLinkMessage::frame(ClientLinkMessage::make("Own", {{"profileName", "nobody"}}));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only async-signal-safe calls after fork.
    if (setgid(gid) != 0 || setuid(uid) != 0) _exit(2);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    if (write(fd, frames.data(), frames.size()) != static_cast<ssize_t>(frames.size())) _exit(4);
    // Done sending; the daemon closes its end once it has read everything.
    shutdown(fd, SHUT_WR);
    char c;
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 5000) > 0 && read(fd, &c, 1) > 0) {
    }
    _exit(0);
  }
  const auto all = dispatcher_.waitFor("Own");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(RecordingDispatcher::types(all), std::vector<std::string>{"Own"});
  EXPECT_EQ(all[0].peer, std::string("nobody"));
}

TEST_F(ClientLinkTest, EachUidMayHoldOnlySoManyConnections) {
  captureTraces();
  ClientLinkLimits limits;
  limits.maxConnectionsPerUid = 2;
  start(uidsByPort(), limits);
  auto a1 = std::make_unique<Client>(port(), ownedBy(1001));
  Client a2(port(), ownedBy(1001));
  ASSERT_TRUE(echoes(*a1, 1));
  ASSERT_TRUE(echoes(a2, 2));
  Client a3(port(), ownedBy(1001));
  EXPECT_TRUE(a3.closedByPeer());
  Client a4(port(), ownedBy(1001));
  EXPECT_TRUE(a4.closedByPeer());
  // Another user is not counted against the first.
  Client b(port(), ownedBy(1002));
  EXPECT_TRUE(echoes(b, 3));
  // Once one closes, the uid may connect again.
  a1.reset();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {
    Client again(port(), ownedBy(1001));
    served = echoes(again, 4);
    if (!served) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(served);
  int refusals = 0;
  for (const auto& line : traces()) refusals += line.find("Refused connections of uid 1001") != std::string::npos;
  EXPECT_EQ(refusals, 1);
}

TEST_F(ClientLinkTest, UnfinishedFramesShareOneBudget_AndOrdinaryMessagesAlwaysGetThrough) {
  ClientLinkLimits limits;
  limits.frameBudgetBytes = 1 << 20;
  limits.smallFrameBytes = 64 * 1024;
  start(nullptr, limits);
  // The first client's 600 KiB of a 1 MiB frame hold a 1 MiB buffer: all of the budget but its 64 KiB
  // allowance.
  constexpr std::size_t kFrame = 1 << 20, kPart = 600 * 1024;
  Client first(port());
  first.sendPartialFrame(kFrame, std::string(kPart, ' '));
  constexpr std::uint64_t kFirstHolds = (1 << 20) - 64 * 1024;
  ASSERT_TRUE(waitForBudget([](std::uint64_t used) { return used == kFirstHolds; }));
  // The second cannot grow past what is left: only its connection closes, and its share comes back.
  Client second(port());
  second.sendPartialFrame(kFrame, std::string(kPart, ' '));
  EXPECT_TRUE(second.closedByPeer());
  EXPECT_TRUE(waitForBudget([](std::uint64_t used) { return used == kFirstHolds; }));
  // Small messages of others are read from the allowance.
  Client other(port());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(echoes(other, i));
  // The first frame completes, is dispatched, and gives everything back.
  const std::string head = R"({"type":"Whole","data":")", tail = R"("})";
  first.sendRaw(head + std::string(kFrame - kPart - head.size() - tail.size(), 'x') + tail);
  EXPECT_EQ(RecordingDispatcher::types(dispatcher_.waitFor("Whole")).back(), "Whole");
  EXPECT_TRUE(waitForBudget([](std::uint64_t used) { return used == 0; }));
}

TEST_F(ClientLinkTest, EachUidHoldsOnlyItsShare_AndLongFramesLeaveTheReserveToShortOnes) {
  captureTraces();
  ClientLinkLimits limits;
  limits.smallFrameBytes = 64 * 1024;
  limits.frameBudgetBytes = 4 << 20;
  limits.frameBudgetPerUidBytes = 1280 * 1024;
  limits.frameReserveBytes = 1 << 20;
  limits.parser.maxShortBodyBytes = 256 * 1024;
  start(uidsByPort(), limits);
  // 600 KiB of a long frame hold a 1 MiB buffer: 960 KiB beyond the allowance.
  constexpr std::uint64_t kLong = 1280 * 1024, kHolds = 960 * 1024;
  const std::string part(600 * 1024, ' ');
  std::vector<std::unique_ptr<Client>> held;
  const auto hold = [&](uid_t uid) {
    held.push_back(std::make_unique<Client>(port(), ownedBy(uid)));
    held.back()->sendPartialFrame(kLong, part);
    return waitForBudget([&](std::uint64_t used) { return used == kHolds * held.size(); });
  };
  ASSERT_TRUE(hold(1001));
  // A second frame of that uid would pass its share while most of the budget is free: only that
  // connection closes.
  Client again(port(), ownedBy(1001));
  again.sendPartialFrame(kLong, part);
  EXPECT_TRUE(again.closedByPeer());
  ASSERT_TRUE(hold(1002));
  ASSERT_TRUE(hold(1003));
  // A fourth uid's long frame stops short of the reserve.
  Client fourth(port(), ownedBy(1004));
  fourth.sendPartialFrame(kLong, part);
  EXPECT_TRUE(fourth.closedByPeer());
  EXPECT_TRUE(waitForBudget([&](std::uint64_t used) { return used == 3 * kHolds; }));
  // A message of that uid longer than its allowance, but short, is read from the reserve.
  Client shortOne(port(), ownedBy(1004));
  shortOne.sendMessage("Short", std::string(200 * 1024, 'x'));
  EXPECT_EQ(RecordingDispatcher::types(dispatcher_.waitFor("Short")).back(), "Short");
  std::vector<std::string> refusals;
  for (const auto& line : traces())
    if (line.find("its frame would pass the budget for frames being read") != std::string::npos)
      refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_NE(refusals[0].find("uid 1001 holds 1.1 MiB of its 1.2 MiB"), std::string::npos) << refusals[0];
  EXPECT_NE(refusals[1].find("all frames 3.0 MiB of 4.0 MiB (1.0 MiB kept for short frames)"), std::string::npos)
      << refusals[1];
}

TEST_F(ClientLinkTest, AFrameThatStopsArrivingClosesItsConnection_AnIdleOneStaysOpen) {
  captureTraces();
  ClientLinkLimits limits;
  limits.frameTimeout = 300ms;
  start(nullptr, limits);
  Client idle(port());
  ASSERT_TRUE(echoes(idle, 1));
  Client cutShort(port());
  cutShort.sendPartialFrame(1000, "{\"type\":");
  Client headerOnly(port());
  headerOnly.sendRaw(std::string(3, '\0'));
  EXPECT_TRUE(cutShort.closedByPeer());
  EXPECT_TRUE(headerOnly.closedByPeer());
  // Between frames there is no time-out: the idle client, silent past it, is still served.
  std::this_thread::sleep_for(600ms);
  EXPECT_TRUE(echoes(idle, 2));
  int timedOut = 0;
  for (const auto& line : traces()) timedOut += line.find("a frame did not arrive within 300 ms") != std::string::npos;
  EXPECT_EQ(timedOut, 2);
}

TEST_F(ClientLinkTest, LongBodiesAreParsedOffTheLoop_InOrderForTheirSender) {
  ClientLinkLimits limits;
  limits.smallFrameBytes = 64 * 1024;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> enteredOnce{false};
  start(nullptr, limits, [&, releaseFuture](std::string_view body, const ClientLinkBodyParser::Limits& l) {
    // The long body's parse waits until the test lets it go.
    if (body.size() > 64 * 1024 && !enteredOnce.exchange(true)) {
      entered.set_value();
      releaseFuture.wait();
    }
    return ClientLinkBodyParser::parse(body, l);
  });
  Client sender(port());
  sender.sendMessage("Long", std::string(256 * 1024, 'x'));
  sender.sendMessage("AfterLong");
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);
  // While that parse is held, the loop serves another client.
  Client other(port());
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(echoes(other, i));
  release.set_value();
  const auto all = RecordingDispatcher::types(dispatcher_.waitFor("AfterLong"));
  EXPECT_EQ(all, (std::vector<std::string>{"Echo", "Echo", "Echo", "Long", "AfterLong"}));
}

}  // namespace
}  // namespace velmor::daemon
