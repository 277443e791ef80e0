/*
 * Builds an https address only after the host has been split from its port, parsed strictly and
 * accepted by the caller's check.
 */
#include "monitor/commands/ServicePage.h"

#include <QString>
#include <QUrl>

namespace velmor::monitor {

std::optional<std::string> ServicePage::address(const std::string& host, const std::string& pathAndQuery,
                                                const std::function<bool(const std::string&)>& isServiceHost) {
  // A host name, with a port number when the service's setting gives one.
  std::string name = host;
  int port = -1;
  if (const std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    const std::string digits = host.substr(colon + 1);
    // The limit of five digits keeps stoi in range; "99999" gets through here and is refused by
    // the range check below.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    port = std::stoi(digits);
    if (port < 1 || port > 65535) return std::nullopt;
    name = host.substr(0, colon);
  }
  QUrl url;
  url.setScheme("https");
  url.setHost(QString::fromStdString(name), QUrl::StrictMode);
  // QUrl lowercases a host, so a name with capitals no longer matches and is refused.
  if (name.empty() || !url.isValid() || url.host().toStdString() != name) return std::nullopt;
  // The check sees the name without its port, and having no check means no address.
  if (!isServiceHost || !isServiceHost(name)) return std::nullopt;
  return "https://" + host + pathAndQuery;
}

}  // namespace velmor::monitor
