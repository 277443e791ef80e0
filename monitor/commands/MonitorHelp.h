// The menu's help: the help pages bundled with the monitor's resources, opened in the desktop's viewer of
// local pages, and the service's online help page, opened in the browser only on a host of the service.
// Stateless; main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velmor::monitor {

class MonitorHelp {
 public:
  struct Host {
    std::function<void(const std::string& url)> openUrl;
    std::function<void(const std::string& line)> trace;
    // A host of the service (the pinned hosts).
    std::function<bool(const std::string& host)> isServiceHost;
  };

  // resourceFolder: the bundle's resources; onlineHelpHost: the machine setting "OnlineHelpHost".
  MonitorHelp(std::string resourceFolder, std::string onlineHelpHost, Host host);

  // `launchHelpForApp:`: "help/index.html" of the resources as a file address; a missing page is traced.
  void launchHelpForApp() const;
  // `onlineHelp:`: "https://<host>/<help folder>/default.htm", or another page of the same help.
  void onlineHelp(const std::string& page = kDefaultPage) const;
  static constexpr const char* kDefaultPage = "default.htm";
  static constexpr const char* kLogsPage = "log.htm";

  // The addresses, nullopt when there is none to open.
  std::optional<std::string> helpPage() const;
  std::optional<std::string> onlineHelpPage(const std::string& page = kDefaultPage) const;

 private:
  std::string resourceFolder_;
  std::string onlineHelpHost_;
  Host host_;
};

}  // namespace velmor::monitor
