// The client of the service's account scripts: one form-encoded POST at a time, its reply read as XML (the
// attributes of the reply's `tree`) or JSON, and exactly one delegate call per request, on the main queue:
// the result, a parse failure or a connection error. Every form value is percent-encoded, so no value can
// add or change a field. Traces give the script and the user, never a password, a key or a reply body.
// Made with create(); used from the main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/apphelpers/DunmeerEventsXMLParser.h"
#include "common/http/ScriptURLConnection.h"

namespace velmor::app {

class ScriptController;

// A dictionary of a reply's `tree` attributes, a JSON object or list, or the unexpected-result text.
using ScriptResult = std::variant<std::map<std::string, std::string>, nlohmann::json, std::string>;

class ScriptControllerDelegate {
 public:
  virtual ~ScriptControllerDelegate() = default;
  virtual void didScriptControllerFinishedSuccessfully(const ScriptResult& /*result*/, ScriptController& /*controller*/) {}
  virtual void parsingFailedWithError(const std::string& /*error*/, ScriptController& /*controller*/) {}
  virtual void connectionError(const std::string& /*message*/, ScriptController& /*controller*/) {}
};

class ScriptController : public ScriptURLConnectionDelegate,
                         public DunmeerEventsXMLParserDelegate,
                         public std::enable_shared_from_this<ScriptController> {
 public:
  static constexpr const char* kConnectionFailure =
      "Failed to login. Ensure that you do not have an intermittent internet connection.";
  static constexpr const char* kUnexpectedResult = "Script retrurned unexpected result";
  static constexpr const char* kProxyFailure = "Proxy Failure: configure account script failed";

  using Fields = std::vector<std::pair<std::string, std::string>>;

  static std::shared_ptr<ScriptController> create();

  void setDelegate(std::weak_ptr<ScriptControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  void setPrivateKey(std::string key) { privateKey_ = std::move(key); }

  // Sync-product account (addresses from the resource keys "SyncAccountConfigureURL" and "SyncAccountHost").
  void CreateVelmorSyncAccount(std::string_view user, std::string_view pwd, std::string_view privateKey);
  void GetVelmorsyncAccountUsernameAndPassword(std::string_view user, std::string_view pwd,
                                               std::string_view privateKey);
  void getAccountDetails(std::string_view user, std::string_view password);
  // Storage web server of the account ("https://" server, ":" and the web-server port when the login
  // details give one, then the script's path).
  void getServerAddress(std::string_view user, std::string_view password);
  void validateAccount(std::string_view server, std::string_view user, std::string_view password);
  void configureAccountASDefault(std::string_view server, std::string_view user, std::string_view password);
  void configureAccountASPrivate(std::string_view server, std::string_view user, std::string_view password,
                                 std::string_view key);
  void getAccountQuota(std::string_view server, std::string_view user, std::string_view password);
  void validateEncryptionKey(std::string_view server, std::string_view user, std::string_view password,
                             std::string_view key);
  void DisplayQuota(std::string_view server, std::string_view user, std::string_view password);
  void rename(std::string_view server, std::string_view user, std::string_view password, std::string_view oldPath,
              std::string_view newPath);
  void download(std::string_view server, std::string_view user, std::string_view password, std::string_view path);
  // Posts the file as a multipart body ("uid", "pwd", "pvtkey", "p": the file's parent folder, then the file
  // as "uploadFile"), time-out 900 seconds. The reply is not read: success is an empty dictionary. A path
  // that is no readable regular file is a connection error, and nothing is sent.
  void upload(std::string_view server, std::string_view user, std::string_view password, std::string_view filePath);
  // getServerAddress, then, with the "serverAddress" of its reply, getAccountQuota and validateAccount for
  // the same user, one after the other; each answers the delegate. The chain stops at the first request
  // that fails or at a reply without a server address.
  void setServerAddress(std::string_view user, std::string_view password);

  // The sync product's web interface ("https://" and the resource key "SyncWebInterfaceHost"); JSON replies.
  void getAllURLs(std::string_view user, std::string_view password, std::string_view accessToken);
  void linkComputer(std::string_view user, std::string_view password, std::string_view systemName,
                    std::string_view systemID);
  void unlinkComputer(std::string_view user, std::string_view password, std::string_view systemName,
                      std::string_view systemID);
  void forgotPassword(std::string_view email);
  void changePassword(std::string_view user, std::string_view password);
  void loginFBClient(std::string_view signedRequest);
  void linkFBAccount(std::string_view signedRequest, std::string_view user, std::string_view password);
  // Synchronous, on the caller's thread, sent once without proxy credentials: the reply's JSON object, an
  // empty object for any other reply or a failure.
  static nlohmann::json getComputerStatus(std::string_view user, std::string_view password, std::string_view systemID);
  static nlohmann::json shareFile(std::string_view user, std::string_view password, std::string_view path);
  static nlohmann::json getPublicLink(std::string_view user, std::string_view password, std::string_view path,
                                      std::string_view fileType);

  // "key=value" pairs separated by blanks into a dictionary that starts with message SUCCESS; to the delegate.
  void parsedDataForUser(std::string_view reply);

  // The form body of the fields: each name, "=", the value percent-encoded, joined with "&".
  static std::string formBody(const Fields& fields);
  // "https://" server, the web-server port of the login details when given, then the path.
  static std::string storageAddress(std::string_view server, std::string_view path);
  // "https://", the web interface's host, then the path.
  static std::string webInterfaceAddress(std::string_view path);

  // ScriptURLConnectionDelegate and DunmeerEventsXMLParserDelegate.
  void connectionDidReceivedData(const std::string& data, ScriptURLConnection& connection) override;
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection& connection) override;
  void parsedData(const Attributes& data) override;
  void parseError(const std::string& error, std::string_view forData) override;

 private:
  ScriptController() = default;
  void send(const std::string& address, const Fields& fields, bool json, std::optional<std::string> trace);
  void start(HttpRequest request, bool json);
  void continueServerAddressChain(const ScriptResult& result);
  static nlohmann::json sendSynchronously(const std::string& path, const Fields& fields, const std::string& trace);
  void sendAfterProxyGate(const std::string& address, const Fields& fields);
  void finish(std::function<void(ScriptControllerDelegate&, ScriptController&)> call);
  void parsedJSON(const std::string& body);

  std::weak_ptr<ScriptControllerDelegate> delegate_;
  std::string privateKey_;
  std::unique_ptr<ScriptURLConnection> theConnection_;
  std::shared_ptr<DunmeerEventsXMLParser> xmlParser_ = std::make_shared<DunmeerEventsXMLParser>();
  bool answered_ = false;  // the request in flight has had its delegate call
  bool uploading_ = false;  // the request in flight is an upload, whose reply is not read
  // setServerAddress's chain: the user, the password and the requests still to come after the current one.
  struct ServerAddressChain {
    std::string user, password, server;
    int step = 0;  // 0 server address, 1 quota, 2 validation
  };
  std::optional<ServerAddressChain> chain_;
};

}  // namespace velmor::app
