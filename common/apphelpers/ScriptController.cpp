#include "common/apphelpers/ScriptController.h"

#include <chrono>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "platform/DispatchQueue.h"

namespace velmor::app {
namespace detail_scripts {

void trace(const std::string& line) { DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true); }

std::vector<std::pair<std::string, std::string>> userFields(std::string_view user, std::string_view password) {
  return {{"uid", std::string(user)}, {"pwd", std::string(password)}};
}

}  // namespace detail_scripts

using detail_scripts::userFields;

std::shared_ptr<ScriptController> ScriptController::create() {
  auto controller = std::shared_ptr<ScriptController>(new ScriptController());
  controller->xmlParser_->setDelegate(std::weak_ptr<DunmeerEventsXMLParserDelegate>(controller));
  return controller;
}

std::string ScriptController::formBody(const Fields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += name + "=" + stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
  }
  return body;
}

std::string ScriptController::storageAddress(std::string_view server, std::string_view path) {
  std::string address = "https://" + std::string(server);
  if (const auto port = DKUtility::getZTSWebSrvPort()) address += ":" + *port;
  return address + std::string(path);
}

void ScriptController::send(const std::string& address, const Fields& fields, bool json,
                            std::optional<std::string> traceLine) {
  if (traceLine) detail_scripts::trace(*traceLine);
  HttpRequest request;
  request.method = "POST";
  request.url = address;
  request.timeout = std::chrono::seconds(120);
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.setHeader("Cache-Control", "no-cache");
  request.body = formBody(fields);

  answered_ = false;
  if (theConnection_) theConnection_->stopLoading();
  theConnection_ = ScriptURLConnection::initWithUrlRequest(std::move(request));
  theConnection_->setOutPutFormat(json ? "JSONFORMAT" : "XMLFORMAT");
  theConnection_->setDelegate(weak_from_this());
  // Replies reach the delegate on the main queue, one at a time.
  theConnection_->setCallbackExecutor(
      [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); });
  theConnection_->startLoading();
}

void ScriptController::sendAfterProxyGate(const std::string& address, const Fields& fields) {
  if (!DomainResponseHandler::isValidResponse()) {
    detail_scripts::trace(kProxyFailure);
    // The screen waits for an answer: the refusal is one.
    answered_ = false;
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] {
      self->finish([](ScriptControllerDelegate& d, ScriptController& c) { d.connectionError(kProxyFailure, c); });
    });
    return;
  }
  send(address, fields, false, std::nullopt);
}

void ScriptController::finish(std::function<void(ScriptControllerDelegate&, ScriptController&)> call) {
  if (answered_) return;
  answered_ = true;
  if (const auto delegate = delegate_.lock()) call(*delegate, *this);
}

void ScriptController::CreateVelmorSyncAccount(std::string_view user, std::string_view pwd,
                                               std::string_view privateKey) {
  Fields fields = {{"username", std::string(user)}, {"password", std::string(pwd)}};
  if (privateKey == "default") {
    fields.emplace_back("enctype", "default");
  } else {
    fields.emplace_back("enctype", "private");
    fields.emplace_back("pvtkey", std::string(privateKey));
  }
  sendAfterProxyGate(DKLocalizedString("SyncAccountConfigureURL"), fields);
}

void ScriptController::GetVelmorsyncAccountUsernameAndPassword(std::string_view user, std::string_view pwd,
                                                               std::string_view privateKey) {
  Fields fields = {{"username", std::string(user)}, {"password", std::string(pwd)}};
  if (privateKey == "default") {
    fields.emplace_back("enctype", "default");
  } else {
    fields.emplace_back("enctype", "private");
    fields.emplace_back("pvtkey", std::string(privateKey));
  }
  sendAfterProxyGate("https://" + DKLocalizedString("SyncAccountHost") + "/sc/cgi-bin/v1/user-details.cgi?", fields);
}

void ScriptController::getAccountDetails(std::string_view user, std::string_view password) {
  send("https://" + DKLocalizedString("SyncServerLookupHost") + "/sc/cgi-bin/get_vdsync_zts_details_xml_ip.cgi?",
       {{"username", std::string(user)}, {"password", std::string(password)}}, true,
       "login/appLogin called for user : " + std::string(user));
}

void ScriptController::getServerAddress(std::string_view user, std::string_view password) {
  send("https://" + DKLocalizedString("SyncServerLookupHost") + "/zts/getServerAddress", userFields(user, password),
       false, "getServerAddress called for user : " + std::string(user));
}

void ScriptController::validateAccount(std::string_view server, std::string_view user, std::string_view password) {
  send(storageAddress(server, "/zts/validateAccount"), userFields(user, password), false,
       "validateAccount called for user : " + std::string(user));
}

void ScriptController::configureAccountASDefault(std::string_view server, std::string_view user,
                                                 std::string_view password) {
  Fields fields = userFields(user, password);
  fields.emplace_back("enctype", "default");
  send(storageAddress(server, "/sc/zts/configureAccount"), fields, false,
       "configureAccount called for user : " + std::string(user));
}

void ScriptController::configureAccountASPrivate(std::string_view server, std::string_view user,
                                                 std::string_view password, std::string_view key) {
  Fields fields = userFields(user, password);
  fields.emplace_back("enctype", "private");
  fields.emplace_back("pvtkey", std::string(key));
  send(storageAddress(server, "/sc/zts/configureAccount"), fields, false,
       "configureAccount as private called for user : " + std::string(user));
}

void ScriptController::getAccountQuota(std::string_view server, std::string_view user, std::string_view password) {
  send(storageAddress(server, "/zts/getAccountQuota"), userFields(user, password), false,
       "getAccountQuota called for user : " + std::string(user));
}

void ScriptController::validateEncryptionKey(std::string_view server, std::string_view user,
                                             std::string_view password, std::string_view key) {
  Fields fields = userFields(user, password);
  fields.emplace_back("pvtkey", std::string(key));
  send(storageAddress(server, "/zts/validatePvtKey"), fields, false,
       "validatePvtKey called for user : " + std::string(user));
}

void ScriptController::DisplayQuota(std::string_view server, std::string_view user, std::string_view password) {
  send(storageAddress(server, "/zts/getUsedQuota"), userFields(user, password), false,
       "getUsedQuota called for user : " + std::string(user));
}

void ScriptController::rename(std::string_view server, std::string_view user, std::string_view password,
                              std::string_view oldPath, std::string_view newPath) {
  Fields fields = userFields(user, password);
  fields.emplace_back("pvtKey", privateKey_);
  fields.emplace_back("oldpath", std::string(oldPath));
  fields.emplace_back("newpath", std::string(newPath));
  send(storageAddress(server, "/zts/renameFileFolder"), fields, false, std::nullopt);
}

void ScriptController::download(std::string_view server, std::string_view user, std::string_view password,
                                std::string_view path) {
  Fields fields = userFields(user, password);
  fields.emplace_back("pvtkey", privateKey_);
  fields.emplace_back("p", std::string(path));
  send(storageAddress(server, "/zts/downloadFile"), fields, false, std::nullopt);
}

void ScriptController::connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) {
  if (connection.isOutPutInJSONFormat()) return parsedJSON(data);
  xmlParser_->resetArray();  // the entries are not reported: no need to keep them
  xmlParser_->parseXMLFile(data);
  // A reply without a `tree` gave no result: still one answer.
  if (!answered_) parseError("the reply holds no tree element", data);
}

void ScriptController::connectionFailedWithError(const HttpError& error, ScriptURLConnection&) {
  DKBackupProgressLogger::progressLogger().logDaemonTrace("Connection :error " + error.description + " ",
                                                          true);
  finish([](ScriptControllerDelegate& d, ScriptController& c) { d.connectionError(kConnectionFailure, c); });
}

void ScriptController::parsedData(const Attributes& data) {
  finish([&data](ScriptControllerDelegate& d, ScriptController& c) {
    d.didScriptControllerFinishedSuccessfully(ScriptResult(data), c);
  });
}

void ScriptController::parseError(const std::string& error, std::string_view forData) {
  // The body may hold credentials: only its size is traced.
  detail_scripts::trace("Parsing failed. Reply of " + std::to_string(forData.size()) + " bytes , Reason : " + error);
  finish([&error](ScriptControllerDelegate& d, ScriptController& c) { d.parsingFailedWithError(error, c); });
}

void ScriptController::parsedJSON(const std::string& body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  const bool usable = !value.is_discarded() && (value.is_object() || value.is_array());
  finish([&](ScriptControllerDelegate& d, ScriptController& c) {
    d.didScriptControllerFinishedSuccessfully(usable ? ScriptResult(value) : ScriptResult(std::string(kUnexpectedResult)),
                                              c);
  });
}

void ScriptController::parsedDataForUser(std::string_view reply) {
  std::map<std::string, std::string> result = {{"message", "SUCCESS"}};
  auto unquoted = [](std::string_view text) {
    std::string out;
    for (char c : text)
      if (c != '"') out.push_back(c);
    return out;
  };
  for (std::size_t at = 0; at <= reply.size();) {
    const std::size_t end = std::min(reply.find(' ', at), reply.size());
    const std::string_view piece = reply.substr(at, end - at);
    at = end + 1;
    const auto equals = piece.find('=');
    if (equals == std::string_view::npos) continue;
    const auto second = piece.find('=', equals + 1);
    const std::string_view value =
        piece.substr(equals + 1, second == std::string_view::npos ? std::string_view::npos : second - equals - 1);
    result[unquoted(piece.substr(0, equals))] = unquoted(value);
  }
  answered_ = false;
  finish([&result](ScriptControllerDelegate& d, ScriptController& c) {
    d.didScriptControllerFinishedSuccessfully(ScriptResult(result), c);
  });
}

}  // namespace velmor::app
