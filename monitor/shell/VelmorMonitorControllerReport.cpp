// The error report of the monitor's controller: the rules and the form window, made when first asked.
#include <memory>

#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/LoginSecrets.h"
#include "common/foundation/SettingsFiles.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/ProxySettings.h"
#include "monitor/report/ErrorReportWindow.h"
#include "monitor/shell/VelmorMonitorController.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/SystemInfo.h"

namespace velmor::monitor {

// The first call builds the options, the window and the report; later calls return that same
// report. Paths, host, product facts and proxy settings path are therefore those of the first
// call, while the callbacks ask the controller anew each time they run. Most of them hold this
// controller by pointer, so the report must not be used after it.
ErrorReport& VelmorMonitorController::errorReport() {
  if (errorReport_) return *errorReport_;
  const auto path = [this](const char* key) {
    return SettingsFiles::configured(platform::Paths::standardize(resource(key)));
  };
  ErrorReport::Options o;
  o.loginDetailsPath = options_.loginDetailsPath;
  o.userDetailsFormat = path("UserDetailsPath");
  o.proxySettingsPath = ProxySettings::defaultFilePath();
  const char* logs[10] = {"ScheduledBackupLog",        "DeduplicationTraceFilePath", "InteractiveTraceFilePath",
                          "OperationTraceFilePath",    "AppInterfaceTraceFilePath",  "DaemonTraceFilePath",
                          "ScheduleTraceFilePath",     "MonitorTraceFilePath",       "RemoteTraceFile",
                          "InteractiveSessionLog"};
  // The position of a name in the list decides which slot its path takes, so the order matters.
  // The loop runs to the size of o.logs, which must not exceed the ten names.
  for (std::size_t i = 0; i < o.logs.size(); ++i) o.logs[i] = path(logs[i]);
  o.host = resourcePath("SupportReportHost");
  o.supportAddress = resourcePath("SupportReportEmail");
  o.userAgent = DKUtility::getUserAgent();
  const platform::SystemInfo system;
  const auto& bundle = platform::Bundle::main();
  o.facts.productName = options_.texts.applicationFullName;
  // A key the bundle lacks gives empty text, and the report is still made.
  o.facts.version = bundle.localizedValue("CFBundleVersion").value_or("");
  o.facts.releaseDate = bundle.localizedValue("ReleaseDate").value_or("");
  o.facts.osName = system.osName();
  o.facts.osVersion = system.osVersion().text;
  o.facts.computerName = DKUtility::currentMachineName();
  o.facts.architecture = DKUtility::systemArchitecture();
  o.isDedup = [this](const std::string&) { return isDedup(); };
  o.isZTS = [this](const std::string& name) { return isZTSUser(name); };
  // The login details are read at each question, so a sign-out after the report was made is
  // noticed. One of the three keys holding exactly this name as a string is enough.
  o.isSignedInAccount = [this](const std::string& name) {
    const auto details = readLoginDetails();
    if (!details) return false;
    for (const char* key : {"VelmorUsername", "Username", "DunmeerUserName"})
      if (const auto it = details->find(key); it != details->end() && it->second.isString() && it->second.stringValue() == name)
        return true;
    return false;
  };
  o.proxyGate = [] { return DomainResponseHandler::isValidResponse(); };
  // The profile is copied into the callback here, but the secrets are looked up only when asked
  // for. Absent and empty ones are left out, so the result holds none, one or two entries.
  o.secrets = [profile = state_.loggedInProfile](const std::string& name) {
    std::vector<std::string> found;
    const LoginSecrets secrets;
    for (const char* key : {"VelmorPassword", "pvtkey"})
      if (auto value = secrets.secret(profile, name, key); value && !value->empty()) found.push_back(std::move(*value));
    return found;
  };
  o.alert = [this](const std::string& message) { runPanel(message, "OK", std::nullopt); };
  o.trace = [this](const std::string& line) { trace(line); };
  // The remote trace is the daemon's file; the monitor writes the line to its own trace.
  o.remoteTrace = o.trace;
  // The window comes first because the report takes a reference to it. Its send callback needs the
  // report, but reads errorReport_ only when it runs, after the pointer below has been set.
  reportWindow_ = std::make_unique<ErrorReportWindow>([this] { errorReport_->sendErrorReport(); },
                                                       [this] {
                                                         // With no host configured the help request opens
                                                         // nothing, since the address would have no server in
                                                         // it.
                                                         const std::string host = resourcePath("SupportReportHost");
                                                         if (!host.empty()) openUrl("https://" + host + resourcePath("SupportReportHelpPage"));
                                                       });
  errorReport_ = std::make_unique<ErrorReport>(std::move(o), *reportWindow_);
  return *errorReport_;
}

}  // namespace velmor::monitor
