/*
 * Turns each request into one blocking method call on logind's manager object, over a system bus
 * connection opened for that call alone, so calls share nothing but the fixed request switch.
 * Power-off passes the session check first, while suspend depends on the switch only.
 */
#include "platform/PowerActions.h"

#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

// The check of inhibitors by logind also for root callers.
constexpr std::uint64_t kRootCheckInhibitors = UINT64_C(1) << 0;

bool callLogind(const char* method) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int result =
      sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", method, &error, &reply, "t", kRootCheckInhibitors);
  // Reached after a failed call too: an unset error and a null reply are both accepted here.
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return result >= 0;
}

}  // namespace

bool LogindPowerActions::suspend() { return requestsAllowed_ && callLogind("SuspendWithFlags"); }

bool LogindPowerActions::powerOff(uid_t jobUser) {
  if (!requestsAllowed_ || anotherUserIsActive(jobUser)) return false;
  return callLogind("PowerOffWithFlags");
}

bool LogindPowerActions::anotherUserIsActive(uid_t jobUser) {
  char** sessions = nullptr;
  const int count = sd_get_sessions(&sessions);
  bool found = false;
  for (int i = 0; i < count; ++i) {
    uid_t uid = 0;
    char* cls = nullptr;
    if (sd_session_get_uid(sessions[i], &uid) >= 0 && uid != jobUser &&
        sd_session_is_active(sessions[i]) > 0 && sd_session_get_class(sessions[i], &cls) >= 0 &&
        std::strcmp(cls, "user") == 0)
      found = true;
    // Still null when the class was not read, which free accepts; each string and the array itself
    // are the caller's to free.
    std::free(cls);
    std::free(sessions[i]);
  }
  std::free(sessions);
  return found;
}

}  // namespace platform
