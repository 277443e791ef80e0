#include "app/login/SocialSignIn.h"

#include <QUrl>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {

// One request in flight; its answer is handed on only while it is still the one in its slot.
struct SocialSignIn::Request : ScriptURLConnectionDelegate {
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>, std::optional<std::string>)> onAnswer;
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override {
    if (auto answer = onAnswer) answer(data, std::nullopt);
  }
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection&) override {
    if (auto answer = onAnswer)
      answer(std::nullopt, error.description.empty() ? std::string("The request failed.") : error.description);
  }
};

namespace social_detail {

std::optional<nlohmann::json> objectOf(const std::string& body) {
  auto parsed = BoundedJson::value(body);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

bool isTrue(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::string textOf(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace social_detail

using namespace social_detail;

SocialSignIn::SocialSignIn(Options options, SignInFlow& flow, SignInView& view)
    : options_(std::move(options)),
      flow_(flow),
      view_(view),
      cipher_(options_.fieldKey ? FieldCipher(*options_.fieldKey) : FieldCipher::fromSettings()) {
  if (!options_.clock) options_.clock = platform::Clock::real();
  if (!options_.post)
    options_.post = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  if (!options_.machineID)
    options_.machineID = [] {
      return velmor::DKUtility::machineID() + velmor::DKUtility::currentConsoleUserName().value_or(std::string());
    };
}

SocialSignIn::~SocialSignIn() {
  if (pollTimer_) pollTimer_->cancel();
  // An answer already on its way to the main queue finds no one to hand it to.
  for (auto* slot : {&tokenRequest_, &pollRequest_, &stopRequest_}) {
    if (!*slot) continue;
    (*slot)->onAnswer = nullptr;
    if ((*slot)->connection) (*slot)->connection->stopLoading();
  }
}

void SocialSignIn::traceLine(const std::string& line) {
  if (options_.trace)
    options_.trace(line);
  else
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

bool SocialSignIn::isSocialAddress(const std::string& address) const {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  const QUrl server(QString::fromStdString(options_.server));
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
         url.host() == server.host() && url.port(443) == server.port(443);
}

void SocialSignIn::post(std::shared_ptr<Request>& slot, const std::string& url, const nlohmann::json& body,
                        std::function<void(std::optional<std::string>, std::optional<std::string>)> answer) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body.dump();
  request.setHeader("Content-Type", "application/json");
  request.setHeader("Accept", "application/json");
  request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  if (slot && slot->connection) slot->connection->stopLoading();
  auto next = std::make_shared<Request>();
  next->connection = ScriptURLConnection::initWithRequest(std::move(request));
  next->connection->setCallbackExecutor(options_.post);
  Request* raw = next.get();
  std::shared_ptr<Request>* slotPtr = &slot;
  next->onAnswer = [slotPtr, raw, answer = std::move(answer)](std::optional<std::string> data,
                                                              std::optional<std::string> error) {
    if (slotPtr->get() != raw) return;
    auto keep = *slotPtr;  // the answer may start the next request of this slot
    answer(std::move(data), std::move(error));
  };
  next->connection->setDelegate(next);
  slot = std::move(next);
  slot->connection->startLoading();
}

bool SocialSignIn::performGoogleLogin() {
  if (!view_.userNameField().empty() && !view_.isUserNameFieldEnabled()) {
    std::string question = "If you switch to another %@ account on this computer, you will lose all your "
                           "scheduled backup jobs. \n\nAre you sure you want to switch your account?";
    question.replace(question.find("%@"), 2, options_.applicationName);
    if (!options_.ask || !options_.ask(question)) {
      flow_.mIsDiffUserLogin = false;
      return false;
    }
    flow_.mIsDiffUserLogin = true;
    view_.setRememberChecked(true);
  }
  performingGoogleLogin();
  return true;
}

void SocialSignIn::performingGoogleLogin() {
  flow_.isLoginThroughGoogle = true;
  retryForGoogleLogin_ = 0;
  answeredPolls_ = 0;
  flow_.mLastLoggedInUser = view_.userNameField();
  view_.hideLoginAsDiffUserButton();
  view_.hideAccountList();
  view_.setUserNameField({});
  view_.setPasswordField({});
  view_.setUserNameFieldEnabled(false);
  view_.setLoginControlsEnabled(false);
  view_.hideError();
  machineId_ = options_.machineID();
  const auto proof = cipher_.encryptFields({machineId_});
  if (!proof) return failAttempt(kProblemText);
  auth_ = (*proof)[0];
  view_.setIndicatorsRunning(true);
  post(tokenRequest_, options_.server + kClientTokenPath, {{"machineId", machineId_}, {"auth", auth_}},
       [this](std::optional<std::string> body, std::optional<std::string> error) { tokenAnswered(body, error); });
}

void SocialSignIn::failAttempt(const std::string& text) {
  flow_.isLoginThroughGoogle = false;
  view_.setIndicatorsRunning(false);
  view_.setUserNameFieldEnabled(true);
  view_.setLoginControlsEnabled(true);
  view_.hideLoginAsDiffUserButton();
  flow_.loginValidationFailedWithError(text);
}

void SocialSignIn::tokenAnswered(const std::optional<std::string>& body, const std::optional<std::string>& error) {
  const auto object = body ? objectOf(*body) : std::nullopt;
  if (error || (body && !body->empty() && !object)) {
    const std::string text = error.value_or("The reply could not be read.");
    traceLine("Error while getting social login credentials:" + text);
    return failAttempt(text);
  }
  const nlohmann::json result = object && object->contains("result") && (*object)["result"].is_object()
                                    ? (*object)["result"]
                                    : nlohmann::json::object();
  if (object && isTrue(*object, "error")) return failAttempt(textOf(result, "message"));
  const std::string token = textOf(result, "token");
  // An empty reply or one without a token: the view is given back with a message.
  if (token.empty()) return failAttempt(kProblemText);
  if (!isSocialAddress(token)) {
    traceLine("The social sign-in address is not on the social sign-in server; not opened.");
    return failAttempt(kProblemText);
  }
  tokenURL_ = token;
  traceLine("Google login URL opened.");
  if (options_.openUrl) options_.openUrl(token);
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_ = std::make_unique<platform::DispatchTimer>(options_.post, options_.clock);
  pollTimer_->setEventHandler([this] { getUserPassWordOfGoogleLogin(); });
  pollTimer_->setTimer(kPollInterval, kPollInterval);
  pollTimer_->resume();
}

void SocialSignIn::getUserPassWordOfGoogleLogin() {
  ++retryForGoogleLogin_;
  const std::string count = "Google login exceeded retry:" + std::to_string(retryForGoogleLogin_);
  traceLine(count);
  if (retryForGoogleLogin_ >= kGiveUpTick) {
    traceLine(count);
    invalidateGoogleLoginTimer();
    return failAttempt(kProblemText);
  }
  post(pollRequest_, tokenURL_, {{"machineId", machineId_}, {"auth", auth_}},
       [this](std::optional<std::string> body, std::optional<std::string> error) { pollAnswered(body, error); });
}

void SocialSignIn::pollAnswered(const std::optional<std::string>& body, const std::optional<std::string>& error) {
  ++answeredPolls_;
  if (!pollTimer_) return;
  if (!error && body && body->empty()) return;
  const auto object = body ? objectOf(*body) : std::nullopt;
  if (error || !object) {
    const std::string text = error.value_or("The reply could not be read.");
    traceLine("Error while getting social login credentials:" + text);
    invalidateGoogleLoginTimer();
    return failAttempt(text);
  }
  const auto result = object->find("result");
  const bool hasResult = result != object->end() && result->is_object();
  if (isTrue(*object, "error")) {
    if (!hasResult || retryForGoogleLogin_ < kLastPoll) return;
    const std::string message = textOf(*result, "message");
    invalidateGoogleLoginTimer();
    traceLine("Error while getting social login credentials:" + message);
    return failAttempt(message);
  }
  if (!hasResult) return;
  const std::string user = textOf(*result, "username"), sealed = textOf(*result, "password");
  if (user.empty() || sealed.empty()) return;
  const auto password = cipher_.decryptField(sealed);
  invalidateGoogleLoginTimer();
  if (!password) {
    traceLine("Error while getting social login credentials: the password could not be read");
    return failAttempt(kProblemText);
  }
  traceLine("******** Got Google sign in details ******");
  view_.setIndicatorsRunning(false);
  flow_.performLogin(SignInFlow::LoginRequest{user, *password, "gamilLogin"});
}

void SocialSignIn::invalidateGoogleLoginTimer() {
  if (pollTimer_) pollTimer_->cancel();
  pollTimer_.reset();
  post(stopRequest_, tokenURL_, {{"machineId", machineId_}, {"auth", auth_}, {"delete", "YES"}},
       [this](std::optional<std::string>, std::optional<std::string> error) {
         traceLine(error ? "Delete token request sent failed." : "Delete token request sent successfully.");
       });
}

}  // namespace velmor::app
