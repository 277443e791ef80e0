// An older account's search for the search view: the application's TLS tunnel started for it, the older
// search controller run through it, its hits handed over as result entries named by their full path (the
// folder searched, then the path the listing printed), and the tunnel stopped once the search has ended,
// however it ended. The tunnel's start waits until it is ready, so it runs on the application's tunnel
// queue, as do the stops, in the order asked. Every search reaches exactly one end: finished, failed or cancelled. A search
// started while another runs replaces it, and nothing more of the replaced one is reported. Main thread
// only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/apphelpers/RemoteEntryRecord.h"

namespace velmor::app {

class OlderAccountSearch {
 public:
  static constexpr const char* kTunnelFailed = "The secure tunnel to the server could not be started.";

  struct Reports {
    std::function<void(const std::vector<RemoteEntryRecord>& entries)> received;
    std::function<void()> finished;
    std::function<void(const std::string& error)> failed;
    std::function<void()> cancelled;
  };
  // How the tunnel starts (true once it is ready; called off the main thread) and stops. By default the
  // application's own tunnel for the signed-in account, with the proxy settings.
  struct Tunnel {
    std::function<bool()> start;
    std::function<void()> stop;
  };

  // executable: the older accounts' utility ("ExecuterPath").
  explicit OlderAccountSearch(std::string executable, Tunnel tunnel = {});
  // Drops the running search (its child is killed) and stops the tunnel it started.
  ~OlderAccountSearch();
  OlderAccountSearch(const OlderAccountSearch&) = delete;
  OlderAccountSearch& operator=(const OlderAccountSearch&) = delete;

  // Searches the folder (root) for the key.
  void start(const std::string& key, const std::string& root, Reports reports);
  // Ends the running search as cancelled; its tunnel stops once the utility has ended.
  void cancel();
  bool isRunning() const;

  // The full path of a hit: the folder searched, then the path the listing printed, joined by one "/".
  static std::string fullPath(const std::string& root, const std::string& printed);

 private:
  struct State;
  class Delegate;

  std::shared_ptr<State> state_;
};

}  // namespace velmor::app
