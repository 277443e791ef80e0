// Sign-in through a social account in the system browser: the social sign-in server gives a one-time
// sign-in address, the browser opens it, and the address is asked every 10 seconds (at most 12 times)
// whether the person finished there; its answer carries the account's name and its password sealed for
// this attempt, which go to the ordinary sign-in. A stop request ends every attempt that got an address.
// The address is used only over https on the social server's own host; the password stays in memory and
// in no trace. Main thread only; flow, view and validator outlive it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/login/SignInFlow.h"
#include "app/login/SignInView.h"
#include "common/apphelpers/FieldCipher.h"
#include "platform/Clock.h"
#include "platform/DispatchTimer.h"

namespace velmor {
class ScriptURLConnection;
}

namespace velmor::app {

class SocialSignIn {
 public:
  static constexpr const char* kClientTokenPath = "/velmor/login/social/client_token";
  static constexpr std::chrono::seconds kPollInterval{10};
  static constexpr int kGiveUpTick = 13;
  static constexpr int kLastPoll = 12;
  static constexpr const char* kProblemText = "There was some problem.Try again later.";

  struct Options {
    // "https://host[:port]" of the social sign-in server.
    std::string server;
    std::function<std::string()> machineID;    // DKUtility's machine id and the console user when unset
    std::optional<std::string> fieldKey;        // the machine's setting when unset
    // Opens an address in the browser.
    std::function<void(const std::string&)> openUrl;
    std::function<bool(const std::string&)> ask;  // "Yes"/"No"; true for "Yes"
    std::string applicationName;
    std::function<void(const std::string&)> trace;
    std::shared_ptr<platform::Clock> clock;
    platform::DispatchTimer::Poster post;
  };

  SocialSignIn(Options options, SignInFlow& flow, SignInView& view);
  ~SocialSignIn();

  // The social sign-in button; false when the person declined to switch accounts.
  bool performGoogleLogin();
  bool isPolling() const { return pollTimer_ != nullptr; }
  int retryForGoogleLogin() const { return retryForGoogleLogin_; }
  // Poll answers handled so far in this attempt.
  int answeredPolls() const { return answeredPolls_; }

 private:
  struct Request;
  void performingGoogleLogin();
  void tokenAnswered(const std::optional<std::string>& body, const std::optional<std::string>& error);
  void getUserPassWordOfGoogleLogin();
  void pollAnswered(const std::optional<std::string>& body, const std::optional<std::string>& error);
  void invalidateGoogleLoginTimer();
  void failAttempt(const std::string& text);
  void post(std::shared_ptr<Request>& slot, const std::string& url, const nlohmann::json& body,
            std::function<void(std::optional<std::string>, std::optional<std::string>)> answer);
  bool isSocialAddress(const std::string& address) const;
  void traceLine(const std::string& line);

  Options options_;
  SignInFlow& flow_;
  SignInView& view_;
  FieldCipher cipher_;
  std::string machineId_, auth_, tokenURL_;
  int retryForGoogleLogin_ = 0;
  int answeredPolls_ = 0;
  std::unique_ptr<platform::DispatchTimer> pollTimer_;
  std::shared_ptr<Request> tokenRequest_, pollRequest_, stopRequest_;
};

}  // namespace velmor::app
