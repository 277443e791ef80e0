// The secure tunnel a session-log upload of an account of the older kind goes through: rsync dials its
// local port on the loopback address, never the server in the clear. One upload at a time per object.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velmor {

class UploadTunnel {
 public:
  virtual ~UploadTunnel() = default;
  // Starts a tunnel to server for the account and answers its local port once it takes connections;
  // nullopt (error set, nothing left running) when none could be made.
  virtual std::optional<std::uint16_t> open(const std::string& server, const std::string& account,
                                            std::string& error) = 0;
  // Stops the tunnel open() started; nothing when none runs.
  virtual void close() = 0;
};

}  // namespace velmor
