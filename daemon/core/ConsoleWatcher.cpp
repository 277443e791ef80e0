#include "daemon/core/ConsoleWatcher.h"

#include <exception>

#include "daemon/core/DaemonTrace.h"
#include "platform/Format.h"

namespace velmor::daemon {

namespace {

platform::PlistDict* entryOf(platform::PlistArray& entries, const std::string& user) {
  for (auto& entry : entries)
    if (auto* dict = entry.asDict(); dict && dict->count("UserName") && dict->at("UserName").stringValue() == user)
      return dict;
  return nullptr;
}

bool flag(const platform::PlistDict& entry, const char* key) {
  const auto it = entry.find(key);
  return it != entry.end() && it->second.boolValue(false);
}

// One line for the trace: "{key = value; ...}".
std::string describe(const platform::PlistDict& entry) {
  std::string text = "{";
  for (const auto& [key, value] : entry)
    text += key + " = " + (value.isBool() ? std::string(value.boolValue() ? "1" : "0") : value.stringValue()) + "; ";
  return text + "}";
}

}  // namespace

ConsoleWatcher::ConsoleWatcher(Host& host, std::string logoutStatePath)
    : host_(host), file_(std::move(logoutStatePath)) {}

void ConsoleWatcher::createUserLogoutStatePlist() {
  const std::string user = host_.currentUserName();
  if (!user.empty()) file_.ensureEntryFor(user);
}

void ConsoleWatcher::checkIfApplicationIsRunningForProfile(const std::optional<std::string>& profile) {
  const std::string user = host_.currentUserName();
  const bool running = profile && !profile->empty() && host_.hasLoginSession(*profile);
  if (!running) {
    DaemonTrace::daemon(platform::format("Application not running for profileName: %@|mConsoleUserName: %@",
                                         profile.value_or(""), user));
    file_.update([&](platform::PlistArray& entries) {
      if (auto* entry = entryOf(entries, user); entry && !flag(*entry, "LoginState") && !flag(*entry, "LogoutState")) {
        (*entry)["LogoutState"] = true;
        (*entry)["LoginState"] = false;
      }
      return true;
    });
    return;
  }
  file_.update([&](platform::PlistArray& entries) {
    auto* entry = entryOf(entries, user);
    if (!entry || !flag(*entry, "LogoutState") || flag(*entry, "LoginState")) return false;
    (*entry)["LogoutState"] = false;
    (*entry)["LoginState"] = true;
    DaemonTrace::daemon(platform::format("Application running for profileName: %@ and updated logout - login states: %@",
                                         *profile, describe(*entry)));
    return true;
  });
}

void ConsoleWatcher::profileSwitchHandler() {
  try {
    handleSwitch();
  } catch (const std::exception& error) {
    DaemonTrace::daemon("[LMode]: Statement 2");
    DaemonTrace::daemon(platform::format("checforShowProgress  Exception rasied %@", error.what()));
  } catch (...) {
    DaemonTrace::daemon("[LMode]: Statement 2");
    DaemonTrace::daemon("checforShowProgress  Exception rasied unknown exception");
  }
}

void ConsoleWatcher::handleSwitch() {
  DaemonTrace::daemon("Profile switch found");
  createUserLogoutStatePlist();
  const std::string user = host_.currentUserName();
  std::optional<std::string> profile;
  if (!user.empty() && (host_.consoleUserNow() == user || host_.hasLoginSession(user))) profile = user;
  checkIfApplicationIsRunningForProfile(profile);

  bool cameBack = false;
  bool pauseScheduler = false;
  const bool written = file_.update([&](platform::PlistArray& entries) {
    auto* entry = entryOf(entries, user);
    if (!entry) return false;
    if (!flag(*entry, "LogoutState") && flag(*entry, "LoginState")) {
      (*entry)["LogoutState"] = false;
      (*entry)["LoginState"] = false;
      if (flag(*entry, "BackupProgressState")) {
        (*entry)["Session"] = host_.sessionLogPath();
        (*entry)["VelmorUser"] = host_.gVelmorUserName();
      }
      DaemonTrace::daemon("theuserLogoffDictEditted YES: " + describe(*entry));
      cameBack = true;
      return true;
    }
    if (flag(*entry, "LogoutState") && !flag(*entry, "LoginState") && flag(*entry, "BackupProgressState")) {
      DaemonTrace::daemon("checkForShowProgress: Backup in progress and user logged out");
      DaemonTrace::daemon("[LMode]: Statement 8: " + describe(*entry));
      pauseScheduler = true;
    }
    return false;
  });
  if (cameBack && written) {
    DaemonTrace::daemon("[LMode]: Statement 9: restart pending for " + user);
    host_.setRestartPending();
  }
  if (pauseScheduler) host_.updateSchedularPauseState();
}

}  // namespace velmor::daemon
