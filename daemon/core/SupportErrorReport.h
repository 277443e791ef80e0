// The older error report that a person sends to support from the failure notice: facts about this machine
// and the account, the person's contact details and comments, and the tails of the daemon's trace and
// session logs, posted over HTTPS to the setting "SupportReportURL". Without that setting nothing is sent.
// Stateless; safe to call from any thread (sending blocks the caller until the reply).
#pragma once

#include <cstddef>
#include <string>

namespace velmor::daemon {

class SupportErrorReport {
 public:
  // What the person fills in.
  struct Form {
    std::string account;
    std::string email;
    std::string phone;
    std::string ticket;
    std::string comments;
  };

  // Each log goes with its last this many bytes at most, so a long trace cannot swell the report.
  static constexpr std::size_t kLogTailBytes = 13312;

  // The report's text: the facts, the form and every log section in order.
  static std::string errorReportText(const Form& form);
  // Posts the report as the form "SUBJECT", "CONTENT" and "user_email", each value percent-encoded whole.
  // False when the form's address is no e-mail address, no HTTPS address is set, the proxy check refuses,
  // or the request fails.
  static bool sendErrorReport(const Form& form);

  // The tails of the logs the report carries, each from its resource key.
  static std::string getDaemonTraceLog();
  static std::string getDedupTraceLog();
  static std::string getMonitorTraceLog();
  static std::string getInteractiveTraceLog();
  // The backup log of the operations' own key (the interactive trace already has a section of its own).
  static std::string getOperationTraceLog();
  static std::string getAppInterfaceTraceLog();
  static std::string getScheduleTraceLog();
  static std::string getInteractiveSessionLog();
  static std::string getDaemonSessionLog();

  // The end of a log as UTF-8 text: at most maxBytes, cut after a whole character; empty when the path is
  // not a regular file that can be read (a link is not followed).
  static std::string logTail(const std::string& path, std::size_t maxBytes = kLogTailBytes);
};

}  // namespace velmor::daemon
