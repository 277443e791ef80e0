#include "monitor/commands/ServicePage.h"

#include <QString>
#include <QUrl>

namespace velmor::monitor {

std::optional<std::string> ServicePage::address(const std::string& host, const std::string& pathAndQuery,
                                                const std::function<bool(const std::string&)>& isServiceHost) {
  QUrl url;
  url.setScheme("https");
  url.setHost(QString::fromStdString(host), QUrl::StrictMode);
  if (host.empty() || !url.isValid() || url.host().toStdString() != host) return std::nullopt;
  if (!isServiceHost || !isServiceHost(host)) return std::nullopt;
  return "https://" + host + pathAndQuery;
}

}  // namespace velmor::monitor
