#include "daemon/core/SupportErrorReport.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/Settings.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpRequest.h"
#include "common/http/ProxySettings.h"
#include "common/http/URLConnection.h"
#include "daemon/core/DaemonTrace.h"
#include "daemon/core/OlderJobStops.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/Bundle.h"
#include "platform/Format.h"
#include "platform/SecureFile.h"
#include "platform/SystemInfo.h"

namespace velmor::daemon {

namespace support_report_detail {

// The sections in the order support reads them.
constexpr std::pair<const char*, std::string (*)()> kLogSections[] = {
    {"-------------- Daemon Session Log ----------\n", &SupportErrorReport::getDaemonSessionLog},
    {"-------------- Enumeration Trace Log ----------\n", &SupportErrorReport::getDedupTraceLog},
    {"-------------- Interactive Trace Log ----------\n", &SupportErrorReport::getInteractiveTraceLog},
    {"-------------- Backup Log ----------\n", &SupportErrorReport::getOperationTraceLog},
    {"-------------- AppInterface Trace Log ----------\n", &SupportErrorReport::getAppInterfaceTraceLog},
    {"-------------- Daemon Trace Log ----------\n", &SupportErrorReport::getDaemonTraceLog},
    {"-------------- Schedule Trace Log ----------\n", &SupportErrorReport::getScheduleTraceLog},
    {"-------------- Monitor Trace Log ----------\n", &SupportErrorReport::getMonitorTraceLog},
    {"-------------- Interactive Session Log ----------\n", &SupportErrorReport::getInteractiveSessionLog},
};

std::string tailOfKey(const char* key) {
  return SupportErrorReport::logTail(ConfiguredPath::forKey(key).value_or(""));
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string systemName() {
  utsname names{};
  return ::uname(&names) == 0 ? std::string(names.sysname) : std::string("Linux");
}

// A plain "https://" address without blanks or control characters; anything else is not used.
bool isUsableAddress(const std::string& url) {
  if (url.rfind("https://", 0) != 0 || url.size() <= 8) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

}  // namespace support_report_detail

std::string SupportErrorReport::getDaemonTraceLog() {
  return support_report_detail::tailOfKey("DaemonTraceFilePath");
}
std::string SupportErrorReport::getDedupTraceLog() {
  return support_report_detail::tailOfKey("DeduplicationTraceFilePath");
}
std::string SupportErrorReport::getMonitorTraceLog() {
  return support_report_detail::tailOfKey("MonitorTraceFilePath");
}
std::string SupportErrorReport::getInteractiveTraceLog() {
  return support_report_detail::tailOfKey("InteractiveTraceFilePath");
}
std::string SupportErrorReport::getOperationTraceLog() {
  return support_report_detail::tailOfKey("OperationTraceFilePath");
}
std::string SupportErrorReport::getAppInterfaceTraceLog() {
  return support_report_detail::tailOfKey("AppInterfaceTraceFilePath");
}
std::string SupportErrorReport::getScheduleTraceLog() {
  return support_report_detail::tailOfKey("ScheduleTraceFilePath");
}
std::string SupportErrorReport::getInteractiveSessionLog() {
  return support_report_detail::tailOfKey("InteractiveSessionLog");
}
std::string SupportErrorReport::getDaemonSessionLog() {
  return support_report_detail::tailOfKey("ScheduledBackupLog");
}

std::string SupportErrorReport::logTail(const std::string& path, std::size_t maxBytes) {
  if (path.empty()) return {};
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  struct stat info {};
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::size_t start = size > maxBytes ? size - maxBytes : 0;
  std::string text(size - start, '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pread(fd.get(), text.data() + done, text.size() - done, static_cast<off_t>(start + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  // A cut inside a character leaves continuation bytes at the front.
  if (start > 0) {
    std::size_t first = 0;
    while (first < text.size() && (static_cast<unsigned char>(text[first]) & 0xC0) == 0x80) ++first;
    text.erase(0, first);
  }
  return text;
}

std::string SupportErrorReport::errorReportText(const Form& form) {
  const std::string product = DKLocalizedString("ApplicationFullName");
  const auto& bundle = platform::Bundle::main();
  const platform::SystemInfo system;
  std::string text =
      platform::format("<<< USER FEEDBACK FROM %@ version %@ >>>\n", support_report_detail::upper(product),
                       bundle.localizedValue("CFBundleVersion").value_or(""));
  text += platform::format("User's Operating System: %@ \n", support_report_detail::systemName());
  text += platform::format("OS Version: %@\n", system.osVersion().text);
  text += platform::format("Computer Name: %@\n", DKUtility::currentMachineName());
  text += platform::format("%@ Username: %@ \n", product, form.account);
  const auto [used, total] = OlderJobStops::getQuotaDetailsForUser(form.account);
  text += platform::format("User's Quota: %.0f MB\n", total);
  text += platform::format("User's Used Space: %.0f MB\n", used > 0 ? used : 0.0);
  text += platform::format("User's e-mail address: (%@) \n", form.email);
  text += platform::format("User's Contact Phone Number: (%@) \n", form.phone);
  text += platform::format("TroubleTicketNumber(if any) : (%@) \n", form.ticket);
  text += "\nUser 's technical issues/comments/suggestions:\n\n" + form.comments + "\n";
  for (const auto& [header, readLog] : support_report_detail::kLogSections)
    text += std::string(header) + "\n" + readLog() + "\n\n";
  text += platform::format("Release Date : %@", bundle.localizedValue("ReleaseDate").value_or(""));
  text += "\n" + std::string(96, '*') + "\n";
  return text;
}

bool SupportErrorReport::sendErrorReport(const Form& form) {
  if (!DKUtility::isEmailID(form.email) || !isValidAccountName(form.account)) {
    DaemonTrace::daemon("Error report not sent: the form needs a valid e-mail address and account");
    return false;
  }
  const std::string url = Settings::shared().text("SupportReportURL", "");
  if (!support_report_detail::isUsableAddress(url)) {
    DaemonTrace::daemon("Error report not sent: no HTTPS support report address is set");
    return false;
  }
  if (!DomainResponseHandler::isValidResponse()) {
    DaemonTrace::daemon("Proxy failure: error report not sent");
    return false;
  }
  const std::string product = DKLocalizedString("ApplicationFullName");
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.body =
      "SUBJECT=" +
      stringByAddingRFC3875PercentEscapesUsingEncodingForKey(platform::format("%@ user feedback", product)) +
      "&CONTENT=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(errorReportText(form)) +
      "&user_email=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(form.email);
  URLConnection connection;
  if (const ProxySettings proxy = ProxySettings::load(ProxySettings::defaultFilePath());
      proxy.hasCredentials())
    connection.setUserName(proxy.userName, proxy.password);
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok()) {
    DaemonTrace::daemon(platform::format("Error report not sent: %@",
                                         result.error ? result.error->description : std::string()));
    return false;
  }
  DaemonTrace::daemon("Error report sent");
  return true;
}

}  // namespace velmor::daemon
