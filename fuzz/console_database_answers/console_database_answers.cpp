// Console-database messages through every reader of them: the answer form the callers read, the heartbeat
// interval of a "timeout" message, and the route's walks of an account read and of an adopted computer's
// records. The input is taken both as the message itself and as the JSON a message carries.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/foundation/urlEncode.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/remote/DBReadWriteWebSocketConnection.h"
#include "daemon/remote/WebSocketChanges.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

// Answers every request with the message it was given.
class FixedAnswer : public velmor::daemon::ConsoleDatabaseConnector {
 public:
  velmor::daemon::ConsoleDatabaseReply send(const std::string&, const velmor::ServerTimeToken&,
                                            velmor::daemon::ConsoleDatabaseOperation, const std::string&,
                                            nlohmann::json, const nlohmann::json&) override {
    return {answer, 1000, ""};
  }
  std::string answer;
};

velmor::daemon::WebSocketChanges& route(const std::shared_ptr<FixedAnswer>& connector) {
  static velmor::daemon::WebSocketChanges changes = [&] {
    velmor::daemon::DaemonTrace::setSink([](velmor::daemon::TraceKind, std::string_view) {});
    velmor::daemon::WebSocketChanges::Session s;
    s.userName = [] { return std::string("acct"); };
    s.profileName = [] { return std::string("prof"); };
    s.parentName = [] { return std::string("boss"); };
    s.serverIP = [] { return std::string("127.0.0.1"); };
    s.macID = [] { return std::string("MAC1"); };
    s.token = [] { return velmor::ServerTimeToken::fromSeconds(1700000000); };
    s.connector = connector;
    s.applyAdopted = [](velmor::daemon::DeviceAdoption::Pull, const std::string&) {};
    return velmor::daemon::WebSocketChanges(std::move(s));
  }();
  return changes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velmor::daemon::DBReadWriteWebSocketConnection;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string message = velmor::urlEncode::base64EncodeData(text);
  static const auto connector = std::make_shared<FixedAnswer>();

  for (const std::string* input : {&text, &message}) {
    (void)DBReadWriteWebSocketConnection::parsedAnswer(*input);
    if (const auto interval = DBReadWriteWebSocketConnection::pingIntervalOfMessage(*input))
      check(*interval >= DBReadWriteWebSocketConnection::kMinimumPingInterval);
  }
  connector->answer = message;
  auto& changes = route(connector);
  (void)changes.getAccountStatusUsingWebSocketConnection();
  (void)changes.pullAllSettingsOnBucketAdoptionForProfileFromDB("other", "MAC9");
  return 0;
}
