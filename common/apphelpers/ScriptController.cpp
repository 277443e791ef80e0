#include "common/apphelpers/ScriptController.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityAccount.h"
#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKLocalizedString.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/URLConnection.h"
#include "platform/Paths.h"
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
  uploading_ = false;
  start(std::move(request), json);
}

void ScriptController::start(HttpRequest request, bool json) {
  answered_ = false;
  chain_.reset();  // a new request replaces the one in flight, and any chain it belonged to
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
  // A failure ends setServerAddress's chain; a result moves it on (see parsedData).
  chain_.reset();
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

void ScriptController::upload(std::string_view server, std::string_view user, std::string_view password,
                              std::string_view filePath) {
  const std::string path(filePath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), R_OK) != 0) {
    detail_scripts::trace("upload : the file cannot be read");
    answered_ = false;
    chain_.reset();
    if (theConnection_) theConnection_->stopLoading();
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] {
      self->finish([](ScriptControllerDelegate& d, ScriptController& c) { d.connectionError(kConnectionFailure, c); });
    });
    return;
  }
  std::string folder = platform::Paths::parent(path);
  if (folder.empty() || folder.front() != '/') folder.insert(0, "/");
  HttpRequest request;
  request.method = "POST";
  request.url = storageAddress(server, "/zts/uploadFile");
  request.timeout = std::chrono::seconds(900);
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Cache-Control", "no-cache");
  request.multipart = {{"uid", std::string(user), {}, {}, {}},
                       {"pwd", std::string(password), {}, {}, {}},
                       {"pvtkey", privateKey_, {}, {}, {}},
                       {"p", folder, {}, {}, {}},
                       {"uploadFile", {}, path, platform::Paths::lastComponent(path), "application/octet-stream"}};
  uploading_ = true;
  start(std::move(request), false);
}

void ScriptController::setServerAddress(std::string_view user, std::string_view password) {
  getServerAddress(user, password);
  chain_ = ServerAddressChain{std::string(user), std::string(password), {}, 0};
}

std::string ScriptController::webInterfaceAddress(std::string_view path) {
  return "https://" + DKLocalizedString("SyncWebInterfaceHost") + std::string(path);
}

void ScriptController::getAllURLs(std::string_view user, std::string_view password, std::string_view accessToken) {
  send(webInterfaceAddress("/login/appLogin"),
       {{"username", std::string(user)}, {"password", std::string(password)}, {"access_token", std::string(accessToken)}},
       true, "login/appLogin called for user : " + std::string(user));
}

void ScriptController::linkComputer(std::string_view user, std::string_view password, std::string_view systemName,
                                    std::string_view systemID) {
  send(webInterfaceAddress("/devices/link"),
       {{"username", std::string(user)},
        {"password", std::string(password)},
        {"name", std::string(systemName)},
        {"type", "1"},
        {"id", std::string(systemID)}},
       true, "devices/link called for user : " + std::string(user));
}

void ScriptController::unlinkComputer(std::string_view user, std::string_view password, std::string_view systemName,
                                      std::string_view systemID) {
  send(webInterfaceAddress("/devices/unlink"),
       {{"username", std::string(user)},
        {"password", std::string(password)},
        {"name", std::string(systemName)},
        {"type", "1"},
        {"id", std::string(systemID)}},
       true, "devices/unlink called for user : " + std::string(user));
}

void ScriptController::forgotPassword(std::string_view email) {
  send(webInterfaceAddress("/forgotpwd"), {{"email", std::string(email)}}, true,
       "forgotpwd called for user : " + std::string(email));
}

void ScriptController::changePassword(std::string_view user, std::string_view password) {
  send(webInterfaceAddress("/login"),
       {{"username", std::string(user)}, {"password", std::string(password)}, {"access_token", "Y"}}, true,
       "changePassword called for user : " + std::string(user));
}

void ScriptController::loginFBClient(std::string_view signedRequest) {
  send(webInterfaceAddress("/facebook/login"), {{"signed_request", std::string(signedRequest)}}, true,
       std::string("facebook/login called"));
}

void ScriptController::linkFBAccount(std::string_view signedRequest, std::string_view user, std::string_view password) {
  send(webInterfaceAddress("/facebook/linkFBAccount"),
       {{"signed_request", std::string(signedRequest)}, {"username", std::string(user)}, {"password", std::string(password)}},
       true, "facebook/linkFBAccount called for user : " + std::string(user));
}

nlohmann::json ScriptController::sendSynchronously(const std::string& path, const Fields& fields,
                                                   const std::string& traceLine) {
  detail_scripts::trace(traceLine);
  HttpRequest request;
  request.method = "POST";
  request.url = webInterfaceAddress(path);
  request.setHeader("User-Agent", DKUtility::getUserAgent());
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.body = formBody(fields);
  URLConnection connection;
  connection.checkForRetry(false);  // sent once
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (result.error) {
    detail_scripts::trace("Connection :error " + result.error->description + " ");
    return nlohmann::json::object();
  }
  auto value = BoundedJson::value(result.data.value_or(std::string()));
  return value && value->is_object() ? std::move(*value) : nlohmann::json::object();
}

nlohmann::json ScriptController::getComputerStatus(std::string_view user, std::string_view password,
                                                   std::string_view systemID) {
  return sendSynchronously("/devices/getStatus",
                           {{"username", std::string(user)}, {"password", std::string(password)}, {"id", std::string(systemID)}},
                           "devices/getStatus called for user : " + std::string(user));
}

nlohmann::json ScriptController::shareFile(std::string_view user, std::string_view password, std::string_view) {
  // The path is not part of the request: the sign-in answer carries the sharing addresses.
  return sendSynchronously("/login/appLogin",
                           {{"username", std::string(user)}, {"password", std::string(password)}, {"access_token", "Y"}},
                           "shareFile called for user : " + std::string(user));
}

nlohmann::json ScriptController::getPublicLink(std::string_view user, std::string_view password, std::string_view path,
                                               std::string_view fileType) {
  return sendSynchronously("/share/getPublicLink",
                           {{"username", std::string(user)},
                            {"password", std::string(password)},
                            {"path", std::string(path)},
                            {"type", std::string(fileType)}},
                           "getPublicLink called for user : " + std::string(user));
}

void ScriptController::connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) {
  if (uploading_) {
    return finish([](ScriptControllerDelegate& d, ScriptController& c) {
      d.didScriptControllerFinishedSuccessfully(ScriptResult(std::map<std::string, std::string>()), c);
    });
  }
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
  if (answered_) return;
  std::optional<ServerAddressChain> chain = std::move(chain_);
  chain_.reset();
  finish([&data](ScriptControllerDelegate& d, ScriptController& c) {
    d.didScriptControllerFinishedSuccessfully(ScriptResult(data), c);
  });
  if (!chain) return;
  if (chain->step == 0) {
    const auto server = data.find("serverAddress");
    if (server == data.end() || server->second.empty()) return;
    chain->server = server->second;
  }
  if (++chain->step > 2) return;
  // Started from the main queue: this reply's handling is over by then.
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, next = std::move(*chain)] {
    if (next.step == 1) self->getAccountQuota(next.server, next.user, next.password);
    else self->validateAccount(next.server, next.user, next.password);
    self->chain_ = next;
  });
}

void ScriptController::parseError(const std::string& error, std::string_view forData) {
  // The body may hold credentials: only its size is traced.
  detail_scripts::trace("Parsing failed. Reply of " + std::to_string(forData.size()) + " bytes , Reason : " + error);
  finish([&error](ScriptControllerDelegate& d, ScriptController& c) { d.parsingFailedWithError(error, c); });
}

void ScriptController::parsedJSON(const std::string& body) {
  auto value = BoundedJson::value(body);
  const bool usable = value && (value->is_object() || value->is_array());
  finish([&](ScriptControllerDelegate& d, ScriptController& c) {
    d.didScriptControllerFinishedSuccessfully(
        usable ? ScriptResult(std::move(*value)) : ScriptResult(std::string(kUnexpectedResult)), c);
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
