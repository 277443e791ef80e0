#include "daemon/legacy/OlderAccountChecks.h"

namespace velmor::daemon {
namespace {

AccountDetailsScript::Host detailsHost(const OlderAccountChecks::Host& host) {
  AccountDetailsScript::Host details = AccountDetailsScript::Host::fromResource();
  details.isDaemonStartedWithin5mins = host.isDaemonStartedWithin5mins;
  details.consoleUserName = host.consoleUserName;
  return details;
}

}  // namespace

OlderAccountChecks::OlderAccountChecks(Host host)
    : lookups_(AccountServerLookups::Hosts::fromSettings()),
      details_(detailsHost(host), lookups_),
      validation_([&] {
        AccountValidation::Host validation = AccountValidation::Host::fromResource();
        validation.getZTSSrvPort = [port = host.getZTSSrvPort](const std::string& profile) {
          return port ? port(profile) : std::string();
        };
        validation.makeScriptCallPerDay = [this](OlderAccountFields& fields, const std::string& account,
                                                 const std::string& profile) {
          return details_.makeScriptCallPerDay(fields, account, profile);
        };
        validation.afterFailedAttempt = [this](OlderAccountFields& fields, const std::string& account,
                                               const std::string& profile) {
          details_.requestBeforeScheduleBackup(fields, account, profile);
        };
        return validation;
      }()) {}

}  // namespace velmor::daemon
