/*
 * Works out the address of a help page first and hands it to the host's opener only if there is
 * one. Local help has to exist on disk, online help has to pass the service-host check, and a
 * failure of either ends in a trace line.
 */
#include "monitor/commands/MonitorHelp.h"

#include <sys/stat.h>

#include <utility>

#include <QString>
#include <QUrl>

#include "common/foundation/HelpPages.h"
#include "monitor/commands/ServicePage.h"

namespace velmor::monitor {

MonitorHelp::MonitorHelp(std::string resourceFolder, std::string onlineHelpHost, Host host)
    : resourceFolder_(std::move(resourceFolder)), onlineHelpHost_(std::move(onlineHelpHost)), host_(std::move(host)) {}

std::optional<std::string> MonitorHelp::helpPage() const {
  if (resourceFolder_.empty()) return std::nullopt;
  const std::string page = resourceFolder_ + "/help/index.html";
  struct stat info {};
  // stat follows links, so a link to a regular file passes, while a directory of that name does
  // not.
  if (::stat(page.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return QUrl::fromLocalFile(QString::fromStdString(page)).toString(QUrl::FullyEncoded).toStdString();
}

std::optional<std::string> MonitorHelp::onlineHelpPage(const std::string& page) const {
  return ServicePage::address(onlineHelpHost_, HelpPages::path(page), host_.isServiceHost);
}

void MonitorHelp::launchHelpForApp() const {
  const auto page = helpPage();
  if (!page) {
    if (host_.trace) host_.trace("Unable to register the help book\n");
    return;
  }
  if (host_.openUrl) host_.openUrl(*page);
}

void MonitorHelp::onlineHelp(const std::string& path) const {
  const auto page = onlineHelpPage(path);
  if (!page) {
    if (host_.trace) host_.trace("The online help host is not one of the service's hosts\n");
    return;
  }
  if (host_.openUrl) host_.openUrl(*page);
}

}  // namespace velmor::monitor
