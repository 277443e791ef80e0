// The daemon core's calls into remote management (the web-console sessions): start-up, sleep and wake, the
// reachability notice, the client messages that concern it, and the changes the daemon makes itself (a
// scheduled job's end, a stopped job, a new console address, machine adoption). main() installs the
// implementation; this base, in force until then, answers each call with one "not available" trace. Calls
// come from any thread; an implementation hands anything that may block to threads of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "platform/PlistValue.h"

namespace velmor::daemon {

class RemoteManagement {
 public:
  using NotAvailable = std::function<void(std::string_view subsystem)>;
  // Whether the client that sent a message may act for a profile.
  using ProfileCheck = std::function<bool(std::string_view profile)>;

  explicit RemoteManagement(NotAvailable notAvailable = {}) : notAvailable_(std::move(notAvailable)) {}
  virtual ~RemoteManagement() = default;

  // Start-up: every signed-in profile gets its session.
  virtual void startRemoteManage() { unavailable(); }
  // The computer woke, or is about to sleep.
  virtual void receiveWakeNotification() { unavailable(); }
  virtual void receiveSleepNotification() { unavailable(); }
  // The in-process "NetworkReachability" notice with its "Rechability" value.
  virtual void networkReachability(std::int64_t rechability) { (void)rechability; unavailable(); }
  // "AutoLogin" (normalLogin false) past its 10-second window, and "NormalLogin", for names already checked.
  virtual void loginReceived(std::string_view account, std::string_view profile, bool normalLogin) {
    (void)account, (void)profile, (void)normalLogin;
    unavailable();
  }
  // "RemoteManage": a local change for the console. Requires: data is an object whose "Profile" the
  // sender may act for.
  virtual void remoteManage(const nlohmann::json& data) { (void)data; unavailable(); }
  // "StopAllChannel": the account's sessions on the profiles the sender may act for end.
  virtual void stopAllChannel(std::string_view account, const ProfileCheck& mayActForProfile) {
    (void)account, (void)mayActForProfile;
    unavailable();
  }
  // A change the daemon made itself: the profile's session (when it has one) rewrites the console's record
  // the request's "ChannelType" names. Requires: request is an object.
  virtual void invokeConnectedChannels(std::string_view profile, const nlohmann::json& request) {
    (void)profile, (void)request;
    unavailable();
  }
  // The scheduler's account call wrote a new console address into the profile's login details (given).
  virtual void checkForRemoteManageIpChangeWithUserInfo(const platform::PlistDict& loginDetails,
                                                        std::string_view profile) {
    (void)loginDetails, (void)profile;
    unavailable();
  }
  // Machine adoption: the account leaves its parent's administrator list, and the parent's administrator
  // channel stops when it has no sub-account left.
  virtual void stopAdminChannelForUser(std::string_view account) {
    (void)account;
    unavailable();
  }

 protected:
  void unavailable() {
    if (notAvailable_) notAvailable_("remote management");
  }

 private:
  NotAvailable notAvailable_;
};

}  // namespace velmor::daemon
