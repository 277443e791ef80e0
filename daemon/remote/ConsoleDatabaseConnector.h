// One request to the web console's record database over a secure WebSocket, answered synchronously: the
// console settings store reads and writes tables through it and the WebSocket route pushes a device's
// adoption message through it. The real connector opens one connection per call; tests hand the store a fake.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/foundation/ServerTimeToken.h"

namespace velmor::daemon {

enum class ConsoleDatabaseOperation { Read = 1, Write = 2, Adopt = 3 };

struct ConsoleDatabaseReply {
  // The last message the console sent before it closed, exactly as received (its Base64 form); nullopt when
  // nothing came.
  std::optional<std::string> answer;
  // The close's status code (1000 when the close frame carried none; 4009: the session token is refused),
  // 0 when the connection never opened.
  int closeCode = 0;
  // Why the exchange failed (connection, TLS, upgrade, deadline); empty when the console closed normally.
  std::string error;
};

class ConsoleDatabaseConnector {
 public:
  virtual ~ConsoleDatabaseConnector() = default;
  // Sends `request` (the caller's dictionary: identity keys "cname", "aname", "pname", "mid", and "content"
  // or "operation"; for an adoption the record) for `table` and waits for the console's close. `headers`
  // carries the adoption's "cname", "pname", "aname" and "deviceID"; empty for reads and writes. Blocks the
  // calling thread, which must not be the main thread.
  virtual ConsoleDatabaseReply send(const std::string& url, const velmor::ServerTimeToken& token,
                                    ConsoleDatabaseOperation operation, const std::string& table,
                                    nlohmann::json request, const nlohmann::json& headers = {}) = 0;
};

}  // namespace velmor::daemon
