#include "app/link/DaemonLink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/link/CoreOperations.h"
#include "app/link/DaemonMessageDispatch.h"
#include "common/foundation/ClientLinkMessage.h"
#include "common/widgets/QtMainQueue.h"
#include "platform/PropertyList.h"
#include "tests/support/ClientLinkStandIn.h"
#include "tests/support/RecordingScreens.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProfile.h"

namespace {

using velmor::app::DaemonLink;
using velmor::app::DaemonMessageFields;
using nlohmann::json;

// Gives up after ten seconds of real time, which has nothing to do with the manual clock. The
// condition is asked once more at the end, so one that came true in the last round still counts.
// It runs many times and should therefore change nothing.
template <typename Condition>
bool spinUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  while (!condition() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return condition();
}

// Records what the link hands on: each message as its type (or "progress:<progressType>").
class RecordingReceiver : public velmor::app::DaemonLinkReceiver {
 public:
  void didReceiveIPCMessageOperationForProgress(const json& progress) override {
    // A message without a progress type is noted as progress:-1 instead of throwing.
    seen.push_back("progress:" + std::to_string(progress.value("progressType", -1)));
    progressObjects.push_back(progress);
  }
  void didReceiveIPCMessage(const DaemonMessageFields& fields) override {
    seen.push_back(fields.type());
    this->fields.push_back(fields);
    // Called after the message is noted, so whatever the handler adds to seen comes behind the
    // message that set it off. The handler may run an event loop of its own.
    if (onMessage) onMessage(fields);
  }
  void daemonLinkWasLost() override { ++losses; }

  std::vector<std::string> seen;
  std::vector<json> progressObjects;
  std::vector<DaemonMessageFields> fields;
  std::function<void(const DaemonMessageFields&)> onMessage;
  int losses = 0;
};

class DaemonLinkTest : public ::testing::Test {
 protected:
  DaemonLink::Options options(uid_t owner = ::getuid()) {
    DaemonLink::Options o;
    o.portFilePath = portFile;
    o.trustedOwner = owner;
    o.profileName = "ann";
    o.accountUserName = [] { return std::string("ann@example.com"); };
    o.clock = clock;
    o.trace = [this](const std::string& line) { traces.push_back(line); };
    return o;
  }
  // Starts the link and waits for its ping at the stand-in.
  void connectLink(DaemonLink& link) {
    link.connectToDaemon();
    ASSERT_TRUE(spinUntil([&] { return standIn.received().size() >= 1 && link.isConnected(); }));
  }
  bool traced(const std::string& part) const {
    for (const auto& line : traces)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  // Moves the clock on and lets the main queue run what fell due.
  void advance(std::chrono::milliseconds by) {
    // The clock moves first and the loop runs second: a retry that fell due is started by the
    // loop, not by the clock alone.
    clock->advance(by);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }

  velmor::QtMainQueueBinding binding;
  testsupport::TempDir dir;
  std::string portFile = dir.file("port.plist");
  testsupport::ClientLinkStandIn standIn{portFile};
  std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
  std::vector<std::string> traces;
  RecordingReceiver receiver;
};

TEST_F(DaemonLinkTest, ThePingComesFirstWithTheProfileOfTheStartAndTheAccount) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  const json ping = standIn.received().at(0);
  EXPECT_EQ(ping["type"], "PingMessage");
  // The profile name comes from the options and the user name from the account callback, each
  // under its own key.
  EXPECT_EQ(ping["data"], (json{{"profileName", "ann"}, {"velmorUserName", "ann@example.com"}}));
  EXPECT_TRUE(traced("Socket connected with port " + std::to_string(standIn.port())));
}

// Frames are cut at places that have nothing to do with the messages, and several arrive in one
// write, so the link has to collect bytes until a whole body is there and go on with what is left
// over.
TEST_F(DaemonLinkTest, MessagesArriveWholeAndInOrderWhateverTheSegmentsAndBadBodiesAreDropped) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  using Stand = testsupport::ClientLinkStandIn;
  // One message cut into 3-byte segments.
  ASSERT_TRUE(standIn.sendInPieces(Stand::frame(json{{"type", "first"}, {"data", {{"k", "v"}}}}), 3));
  // Two in one segment, then a zero length, bodies that are no message, and one more.
  ASSERT_TRUE(standIn.sendRaw(Stand::frame(json{{"type", "second"}, {"data", ""}}) +
                              Stand::frame(json{{"type", "third"}, {"data", ""}}) + Stand::frame(std::string_view()) +
                              Stand::frame(std::string_view("not json")) + Stand::frame(std::string_view("[1,2]")) +
                              Stand::frame(json{{"data", {{"type", "inner"}}}}) +
                              Stand::frame(json{{"type", 7}, {"data", ""}}) +
                              Stand::frame(json{{"type", "operationProgress"}, {"progressType", 1},
                                                {"operationData", {{"x", 1}}}}) +
                              Stand::frame(json{{"type", "last"}, {"data", ""}})));
  // Ten frames are sent and five of them are dropped: the empty one, the text, the array, the
  // object without a type of its own and the one whose type is a number. The last good frame comes
  // after all of these, so once five are seen the bad ones have been passed over too.
  ASSERT_TRUE(spinUntil([&] { return receiver.seen.size() >= 5; }));
  EXPECT_EQ(receiver.seen, (std::vector<std::string>{"first", "second", "third", "progress:1", "last"}));
  EXPECT_EQ(receiver.fields.at(0).at(1), (json{{"k", "v"}}));
  // The progress object is handed on whole, flat as the daemon sent it.
  EXPECT_EQ(receiver.progressObjects.at(0),
            (json{{"type", "operationProgress"}, {"progressType", 1}, {"operationData", {{"x", 1}}}}));
  // A body that cannot be used costs that message and not the connection, since its length was
  // still right and the next frame can be found.
  EXPECT_TRUE(link.isConnected());
}

// Values are handed on by position: type, data, State, UserName, operation, profile. An absent key
// leaves no gap, so the user name is at index 3 in the first message and at index 1 in the second.
// Code that reads by position has to know the message's type first.
TEST_F(DaemonLinkTest, FieldsMoveUpWhenAKeyIsMissing) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  standIn.send(json{{"type", "Progress"}, {"data", {{"a", 1}}}, {"State", "Running"}, {"UserName", "ann@example.com"},
                    {"operation", "IntBackup"}, {"profile", "ann"}});
  standIn.send(json{{"type", "versionRestore"}, {"UserName", "ann@example.com"}, {"operation", "VersiondidCancel"}});
  ASSERT_TRUE(spinUntil([&] { return receiver.fields.size() == 2; }));
  EXPECT_EQ(json(receiver.fields[0].values),
            json::parse(R"(["Progress",{"a":1},"Running","ann@example.com","IntBackup","ann"])"));
  EXPECT_EQ(json(receiver.fields[1].values), json::parse(R"(["versionRestore","ann@example.com","VersiondidCancel"])"));
}

TEST_F(DaemonLinkTest, ALengthPastTheLimitClosesTheLinkAndTheNextAttemptConnectsAgain) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  std::string header(8, '\0');
  // One byte past 64 MiB, that is 67108865. The loop below writes it with the lowest byte first,
  // which gives 01 00 00 04 and four zero bytes.
  const std::uint64_t tooLong = 64ull * 1024 * 1024 + 1;
  for (int i = 0; i < 8; ++i) header[i] = static_cast<char>(tooLong >> (8 * i));
  // A single byte of body follows, so the link has to act on the length alone and not wait for the
  // rest.
  standIn.sendRaw(header + "{");
  ASSERT_TRUE(spinUntil([&] { return !link.isConnected() && receiver.losses == 1; }));
  EXPECT_TRUE(traced("longer than the link allows"));
  // The loss does not lead to a new connection at once. The retry waits for the manual clock,
  // which has not moved yet.
  EXPECT_EQ(standIn.connectionCount(), 1);
  advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(spinUntil([&] { return standIn.connectionCount() == 2 && standIn.received().size() == 2; }));
  EXPECT_EQ(standIn.received()[1]["type"], "PingMessage");
}

TEST_F(DaemonLinkTest, ADaemonStartedAgainOnAnotherPortIsFoundAndPingedFirst) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  const auto oldPort = standIn.port();
  standIn.restart();
  // If the new port happened to equal the old one, the test would prove nothing about reading the
  // file again.
  ASSERT_NE(standIn.port(), oldPort);
  ASSERT_TRUE(spinUntil([&] { return !link.isConnected(); }));
  advance(std::chrono::milliseconds(500));
  ASSERT_TRUE(spinUntil([&] { return link.isConnected() && standIn.received().size() == 2; }));
  EXPECT_EQ(standIn.received()[1]["type"], "PingMessage");
  EXPECT_EQ(standIn.received()[1]["data"]["profileName"], "ann");
  EXPECT_EQ(receiver.losses, 1);
}

TEST_F(DaemonLinkTest, RetriesBackOffFromHalfASecondToFiveSeconds) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  standIn.stop();
  std::vector<std::string> delays;
  // Picks the delay out of each retry trace, in order. The text runs to the end of the line, so
  // the line break stays in it, as in "500 ms\n".
  auto attempts = [&] {
    std::vector<std::string> found;
    for (const auto& line : traces)
      if (line.find("next attempt in") != std::string::npos) found.push_back(line.substr(line.find("in ") + 3));
    return found;
  };
  // The loss itself announces the first delay, so one entry is there before the clock moves.
  ASSERT_TRUE(spinUntil([&] { return attempts().size() == 1; }));
  for (int ms : {500, 1000, 2000, 4000, 5000}) {
    // Just before the delay nothing is tried; at the delay the next attempt fails and is traced.
    advance(std::chrono::milliseconds(ms - 1));
    // Counted after all but the last millisecond has passed. An attempt traced too early is
    // already included, and the wait for one more then runs out.
    const auto before = attempts().size();
    advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(spinUntil([&] { return attempts().size() == before + 1; })) << ms;
  }
  // One entry from the loss and five from the loop make six. The delay doubles up to 4000 ms and
  // then stops at 5000, and the repeated last value shows that it grows no further.
  EXPECT_EQ(attempts(), (std::vector<std::string>{"500 ms\n", "1000 ms\n", "2000 ms\n", "4000 ms\n", "5000 ms\n",
                                                  "5000 ms\n"}));
  // The screens were reset once for the loss, not once per failed attempt.
  EXPECT_EQ(receiver.losses, 1);
}

// Three checks are reached one after the other: the owner of the port file, its write permissions
// and the owner of the listening socket. Each block lets the earlier checks pass so that its own
// is the one that refuses.
TEST_F(DaemonLinkTest, APortFileOrListenerOfAnotherOwnerIsRefused) {
  {
    DaemonLink link(options(::getuid() + 1), receiver);
    link.connectToDaemon();
    ASSERT_TRUE(spinUntil([&] { return traced("belongs to another owner"); }));
  }
  ::chmod(portFile.c_str(), 0666);
  {
    DaemonLink link(options(), receiver);
    link.connectToDaemon();
    ASSERT_TRUE(spinUntil([&] { return traced("may be written by others"); }));
  }
  EXPECT_EQ(standIn.connectionCount(), 0);
  ::chmod(portFile.c_str(), 0644);
  auto posing = options();
  // Replaces the lookup of the listener's owner with one that answers a different uid, so the case
  // needs no second user.
  posing.listenerOwner = [](const QTcpSocket&) { return std::optional<uid_t>(::getuid() + 1); };
  DaemonLink link(posing, receiver);
  link.connectToDaemon();
  ASSERT_TRUE(spinUntil([&] { return traced("Refused the daemon link"); }));
  EXPECT_FALSE(link.isConnected());
  // Nothing, not even the ping, went to the stand-in.
  EXPECT_TRUE(standIn.received().empty());
}

// The kernel's own view: another user's program listens at the published port, accepts, writes a message
// and closes its end (a socket no process holds reads as root's in the kernel's table).
TEST_F(DaemonLinkTest, AListenerOfAnotherUserIsRefusedThoughItClosesItsEndFirst) {
  if (::getuid() != 0) GTEST_SKIP() << "the link trusts root's listener only when run as root";
  // Skips the test when no second user is at hand; otherwise poser supplies the uid and gid that
  // the child takes on.
  VELMOR_TEST_PROFILE_OR_SKIP(poser);
  int ports[2];
  ASSERT_EQ(::pipe(ports), 0);
  // Framed before the fork, so the child has nothing left to do but system calls, which is what a
  // child forked from a program with threads should keep to.
  const std::string frame = velmor::ClientLinkMessage::frame(velmor::ClientLinkMessage::make("RemoteManage", {}));
  const pid_t child = ::fork();
  if (child == 0) {
    // The group is changed first, because after setuid the process is no longer root and may not
    // change it. Each failing step has its own exit code.
    if (::setgid(poser->gid()) != 0 || ::setuid(poser->uid()) != 0) ::_exit(2);
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at zero, so the kernel picks a free one and getsockname reports it after
    // the bind.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ::_exit(3);
    const std::uint16_t port = ntohs(address.sin_port);
    // Sent once the socket is listening, so the parent cannot publish a port that would still
    // refuse a connection.
    if (::write(ports[1], &port, sizeof port) != sizeof port) ::_exit(4);
    const int accepted = ::accept(listener, nullptr, nullptr);
    if (accepted < 0 || ::write(accepted, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) ::_exit(5);
    ::close(accepted);
    ::sleep(3);
    ::_exit(0);
  }
  ::close(ports[1]);
  std::uint16_t port = 0;
  // Waits until the child has its port. The parent closed its own writing end above, so a child
  // that dies early ends the read with 0 bytes instead of leaving it waiting.
  ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ::close(ports[0]);
  const platform::PlistDict published{{"port", static_cast<std::int64_t>(port)}};
  ASSERT_TRUE(platform::PropertyList::writeFile(portFile, published, 0644));
  DaemonLink link(options(), receiver);
  link.connectToDaemon();
  EXPECT_TRUE(spinUntil([&] { return traced("Refused the daemon link on port " + std::to_string(port)); }));
  // The child's message may already be in the socket, so the loop gets twenty more rounds in which
  // it would show up if the link handed it on.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_TRUE(receiver.seen.empty());
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

TEST_F(DaemonLinkTest, AMessageHandedOverWithoutALinkIsDroppedAndAnsweredFalse) {
  DaemonLink link(options(), receiver);
  EXPECT_FALSE(link.sendData(json{{"type", "Logout"}, {"data", json::object()}}, 678));
  EXPECT_TRUE(traced("Not sent, no connection to the daemon: Logout"));
  connectLink(link);
  EXPECT_TRUE(link.sendData(json{{"type", "Logout"}, {"data", json::object()}}, 678));
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 2; }));
  EXPECT_EQ(standIn.received()[1]["type"], "Logout");
}

TEST_F(DaemonLinkTest, WritesFromOtherThreadsReachTheDaemonInTheirOrder) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  std::atomic<int> accepted{0};
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i)
      if (link.sendData(json{{"type", "LogReports"}, {"data", {{"n", i}}}}, 3)) ++accepted;
  });
  // The main thread runs no events while it waits here, so sendData must return in the worker
  // without needing the main loop. The bytes may leave later, when the loop spins again.
  worker.join();
  EXPECT_EQ(accepted.load(), 20);
  // One ping and twenty reports, which is why report i is looked up at index i + 1.
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 21; }));
  for (int i = 0; i < 20; ++i) EXPECT_EQ(standIn.received()[i + 1]["data"]["n"], i);
}

TEST_F(DaemonLinkTest, AMessageWrittenAtQuitLeavesBeforeTheLinkGoes) {
  auto link = std::make_unique<DaemonLink>(options(), receiver);
  connectLink(*link);
  // A large last message: more than one write of the socket.
  const std::string bulk(4 * 1024 * 1024, 'x');
  ASSERT_TRUE(link->sendData(json{{"type", "StopSizeCalculation"}, {"data", {{"pad", bulk}}}}, 3));
  // Returns true when everything was written within the time given. Destroying the link straight
  // after sendData could cut off a message of 4 MiB that is still partly in its buffer.
  EXPECT_TRUE(link->flush(std::chrono::seconds(10)));
  link.reset();
  ASSERT_TRUE(spinUntil([&] { return standIn.received().size() == 2; }));
  EXPECT_EQ(standIn.received()[1]["type"], "StopSizeCalculation");
}

TEST_F(DaemonLinkTest, AMessageArrivingWhileAnAlertIsOpenWaitsForIt) {
  DaemonLink link(options(), receiver);
  connectLink(link);
  // Acts out a handler that opens a modal alert. Messages read while it runs have to queue, or the
  // next one would be handled in the middle of the first.
  receiver.onMessage = [&](const DaemonMessageFields& fields) {
    if (fields.type() != "alert") return;
    receiver.seen.push_back("alert opened");
    // The alert's own loop: the next message is read meanwhile but not handed on.
    standIn.send(json{{"type", "next"}, {"data", ""}});
    // This loop runs inside the link's own delivery. The message is counted as pending, which
    // shows that it was read, yet seen has not grown.
    EXPECT_TRUE(spinUntil([&] { return link.pendingCount() == 1; }));
    receiver.seen.push_back("alert closed");
  };
  standIn.send(json{{"type", "alert"}, {"data", ""}});
  ASSERT_TRUE(spinUntil([&] { return receiver.seen.size() == 4; }));
  EXPECT_EQ(receiver.seen, (std::vector<std::string>{"alert", "alert opened", "alert closed", "next"}));
}

// Uses the real dispatch as the receiver, so the loss travels from the link through
// DaemonMessageDispatch to the backup screen. The sender is null because this path sends no
// request.
TEST_F(DaemonLinkTest, ALossDuringABackupResetsTheBackupScreenOnce) {
  testsupport::CallLog log;
  testsupport::RecordingScreens screens(log);
  testsupport::RecordingMainController host(log);
  velmor::app::CoreOperations operations(host, screens.screens(), nullptr);
  velmor::app::DaemonMessageDispatch dispatch(host, screens.screens(), operations);
  screens.backup.setMBackupRunning(true);
  DaemonLink link(options(), dispatch);
  connectLink(link);
  standIn.stop();
  ASSERT_TRUE(spinUntil([&] { return !link.isConnected(); }));
  // These are the first three retry delays. Each round waits for a new trace, so three attempts
  // have run their course before the resets are counted.
  for (int ms : {500, 1000, 2000}) {
    const auto before = traces.size();
    advance(std::chrono::milliseconds(ms));
    ASSERT_TRUE(spinUntil([&] { return traces.size() > before; }));
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), "backup.resetView"), 1);
}

}  // namespace
