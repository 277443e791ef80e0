// One client message body through parsing and the daemon's dispatch, with its conversions of message data
// (property-list dictionaries, trace text, names and client paths checked). The client is root, which may
// name any profile. Every frame the daemon answers with must be a JSON object with a string "type".
//
// Left out: the types whose handlers open the named account's databases (AutoLogin, NormalLogin), wait on
// the main loop (SetPermisson) or hand the controller to another thread (RemoteManage, StopAllChannel);
// a harness run must not write into real home folders or outlive its controller.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/foundation/ClientLinkMessage.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/UserDS.h"
#include "daemon/core/VelmorDaemonController.h"
#include "daemon/core/VelmorMessageDispatcher.h"
#include "daemon/engine/EngineTrace.h"
#include "platform/RunLoop.h"
#include "tests/support/FakeClientLinkConnection.h"
#include "tests/support/FakeRegistryEnvironment.h"

namespace {

using namespace velmor::daemon;
using velmor::ClientLinkMessage;

constexpr int kLeftOut[] = {9, 19, 20, 21, 43};

void check(bool condition) {
  if (!condition) std::abort();
}

void checkAnswers(const testsupport::FakeClientLinkConnection& socket) {
  for (const auto& message : socket.messages()) {
    check(message.is_object());
    check(message.contains("type") && message.at("type").is_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Trace lines are built as usual but go nowhere: the fuzzer's output stays readable and fast.
  DaemonTrace::setSink([](TraceKind, std::string_view line) {
    volatile std::size_t length = line.size();
    (void)length;
  });
  velmor::daemon::EngineTrace::setSink([](std::string_view line, bool) {
    volatile std::size_t length = line.size();
    (void)length;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto message = ClientLinkMessage::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message) return 0;
  const int number = VelmorMessageDispatcher::messageEnum(message->type);
  for (const int leftOut : kLeftOut)
    if (number == leftOut) return 0;

  platform::RunLoop loop;
  UserDS registry(testsupport::fakeRegistryEnvironment());
  VelmorDaemonController controller(loop, registry);
  VelmorMessageDispatcher dispatcher(controller);
  const auto app = std::make_shared<testsupport::FakeClientLinkConnection>();
  const auto monitor = std::make_shared<testsupport::FakeClientLinkConnection>();
  // A monitor is registered first, so the messages the daemon sends to monitors are seen too.
  ClientLinkMessage ping;
  ping.type = "PingFromMonitor";
  ping.data = {{"velmorUserName", "acct"}, {"profileName", "alice"}};
  dispatcher.didReceiveIPCMessage(ping, monitor);

  dispatcher.didReceiveIPCMessage(*message, app);
  dispatcher.didReceiveIPCMessage(*message, monitor);
  checkAnswers(*app);
  checkAnswers(*monitor);
  return 0;
}
