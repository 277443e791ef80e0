/*
 * Signs an account in against the script server and reports the outcome to the delegate. An email
 * address is first looked up to find its accounts; a user name goes straight to the login script,
 * whose reply may be completed by a private-cloud request, is then checked and finally accepted,
 * with an optional second step. Account configuration and the two-step code requests reuse the
 * name and password kept by validateLogin, so that must run first. The requests go through send(),
 * which keeps one per slot and drops answers that a newer request or a newer validation has
 * overtaken.
 */
#include "app/login/LoginValidator.h"

#include "app/login/AccountRecords.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <filesystem>
#include <set>
#include <utility>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/apphelpers/DKUtilityCrypto.h"
#include "common/apphelpers/DKXMLParserController.h"
#include "common/apphelpers/FieldCipher.h"
#include "common/apphelpers/VDSupportFileManager.h"
#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/StringExtensions.h"
#include "common/http/DomainResponseHandler.h"
#include "common/http/HttpContext.h"
#include "common/http/ProxySettings.h"
#include "common/http/ScriptURLConnection.h"
#include "platform/DispatchQueue.h"
#include "platform/PropertyList.h"
#include "platform/SecureFile.h"

namespace velmor::app {

using platform::PlistDict;
using platform::PlistValue;

namespace loginvalidator_detail {

std::string percent(std::string_view value) { return stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value); }

// A missing entry and one that is not a string both give an empty text, so callers can compare the
// result directly.
std::string text(const PlistDict& dict, const std::string& key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

bool isTrue(const std::string& value) {
  std::string lower = value;
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true" || lower == "yes" || lower == "1";
}

std::string lowerCase(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) { return std::tolower(c); });
  return value;
}

std::string trimmed(std::string_view value, std::string_view set) {
  const auto first = value.find_first_not_of(set);
  // A text made up only of characters from the set ends here; past this point find_last_not_of is
  // sure to find something.
  if (first == std::string_view::npos) return {};
  const auto last = value.find_last_not_of(set);
  return std::string(value.substr(first, last - first + 1));
}

PlistDict toDict(const DKXMLParserController::Attributes& attributes) {
  PlistDict dict;
  for (const auto& [key, value] : attributes) dict[key] = PlistValue(value);
  return dict;
}

std::optional<DKXMLParserController::Attributes> firstAttributes(const std::string& body) {
  DKXMLParserController parser(body);
  // Only the first item of a reply is used, so a reply that parses but has no item is treated like
  // one that does not parse.
  if (!parser.parseXML() || parser.iTemArray().empty()) return std::nullopt;
  return parser.iTemArray().front();
}

// The reply's keys that readers of the user-info file use; never the password or a private key.
const std::set<std::string>& userInfoKeys() {
  // This set decides what writeUserInfo puts on disk: a new reply key reaches the user-info file
  // only once it is listed here.
  static const std::set<std::string> keys{
      "Username", "EmailId", "accstat", "cnfgstatus", "cnfgstat", "dedup", "acctype", "enctype", "plan",
      "plan_type", "plan_special", "access_type", "quota", "quota_used", "datacenter", "usehttps", "server1",
      "server2", "server5", "ztssrvrip", "ztssrvr", "ztssrvrport", "ztswebsrvr", "ztswebsrvrip", "ztswebsrvrport"};
  return keys;
}

}  // namespace loginvalidator_detail

using namespace loginvalidator_detail;

// One request in flight: the connection and the delegate object it reports to. An answer is handed on only
// while this request is still the one in its slot and, for a validation's requests, its generation current.
struct LoginValidator::Request : ScriptURLConnectionDelegate {
  std::uint64_t id = 0;
  std::unique_ptr<ScriptURLConnection> connection;
  std::function<void(std::optional<std::string>, std::optional<HttpError>)> onAnswer;

  void connectionDidReceivedData(const std::string& data, ScriptURLConnection&) override {
    // The copy keeps the callable alive while it runs: the answer may start another request in the
    // same slot, which can release this object and its onAnswer.
    auto answer = onAnswer;
    if (answer) answer(data, std::nullopt);
  }
  void connectionFailedWithError(const HttpError& error, ScriptURLConnection&) override {
    auto answer = onAnswer;
    if (answer) answer(std::nullopt, error);
  }
};

LoginValidator::LoginValidator(Options options) : options_(std::move(options)) {
  if (!options_.executor)
    options_.executor = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
}

LoginValidator::~LoginValidator() {
  // The answer callbacks capture this, so running transfers are stopped before the members go
  // away.
  for (auto* slot : {&mValidatorConnectionObj_, &mConfigureConnectionObj_, &lookupConnection_, &privateCloudConnection_,
                     &twoStepConnection_})
    if (*slot && (*slot)->connection) (*slot)->connection->stopLoading();
}

std::string LoginValidator::emptyUserNameText() const {
  return "Enter your " + options_.applicationFullName +
         " username/email address. If you do not have an account, visit " + options_.siteAddress + " to subscribe.";
}

std::string LoginValidator::notFoundText() const {
  const std::string& name = options_.applicationFullName;
  return "Unable to connect to " + name + ", make sure that you have an " + name +
         " account with the email address you have entered. \nAlso, ensure that the same email address that you "
         "had used while you had registered/created your account with " + name + " is entered.";
}

void LoginValidator::traceLine(const std::string& line) {
  if (options_.trace)
    options_.trace(line);
  else
    DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true);
}

bool LoginValidator::proxyPasses() {
  return options_.proxyCheck ? options_.proxyCheck() : DomainResponseHandler::isValidResponse();
}

void LoginValidator::fail(const std::string& text) {
  if (delegate_) delegate_->loginValidationFailedWithError(text);
}

void LoginValidator::validateLogin(const std::string& userName, const std::string& password) {
  // Trimming serves only this test; the name is kept as it was typed.
  if (trimmed(userName, " \t\r\n").empty()) return fail(emptyUserNameText());
  if (password.empty()) return fail(kEmptyPasswordText);
  // "@" alone and "ann@@example" are refused here, while "ann@example" goes on to the email lookup
  // if isEmailID accepts it.
  if (userName == "@" || userName.find("@@") != std::string::npos) return fail(kInvalidUserNameText);
  mUserName_ = userName;
  mPassword_ = password;
  validateUser();
}

void LoginValidator::validateUser() {
  // Raising the generation makes send() drop late answers to requests of earlier validations.
  ++generation_;
  if (delegate_) delegate_->userValidationDidStart();
  // The looked-up address stays with the validation of the account chosen for it (isMapped), whether the
  // view starts that one from inside the lookup's message or after a choice from the list.
  if (!isMapped_) mEmailID_.clear();
  const bool social = delegate_ && delegate_->isGoogleSignedUser();
  // The lookup is skipped for a name that already came from a lookup, and for single sign-on and
  // social sign-ins; those go to the login script even when the name is an email address.
  if (velmor::DKUtility::isEmailID(mUserName_) && !isMapped_ && !isSSOUser_ && !social)
    mapEmailToUsername();
  else
    getDunmeerDetailsForUser();
}

// nullopt means the server knows no such address, while two empty lists mean that the reply held
// nothing usable. "Success: ann:Active bob:Cancel" gives active {ann} and cancelled {bob}.
std::optional<LoginValidator::EmailAccounts> LoginValidator::parseEmailLookupReply(std::string_view body) {
  // Line feeds go first, then carriage returns: "x\r\n" becomes "x\r" and then "x". The other
  // order would leave the "\r" in place.
  std::string text = trimmed(trimmed(body, "\n"), "\r");
  if (text == "Not found" || text == "Error: Not found" || lowerCase(text) == "an unknown error occured.")
    return std::nullopt;
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // Each single space ends a token, so two spaces in a row produce an empty one; it has no colon
  // and is skipped further down.
  while (true) {
    const auto space = text.find(' ', start);
    tokens.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
    if (space == std::string::npos) break;
    start = space + 1;
  }
  if (!tokens.empty() && tokens.back().empty()) tokens.pop_back();
  EmailAccounts accounts;
  for (const auto& token : tokens) {
    if (token == "Success:") continue;
    const auto colon = token.find(':');
    // Only tokens with exactly one colon count: "ann:Active" is taken, "ann" and "a:b:Active" are
    // passed over.
    if (colon == std::string::npos || token.find(':', colon + 1) != std::string::npos) continue;
    const std::string name = token.substr(0, colon), state = token.substr(colon + 1);
    // Any state other than these two is ignored, so such an account appears in neither list.
    if (state == "Active") accounts.active.push_back(name);
    else if (state == "Cancel") accounts.cancelled.push_back(name);
  }
  return accounts;
}

PlistDict LoginValidator::userInfoFromReply(const PlistDict& reply) {
  PlistDict kept;
  for (const auto& [key, value] : reply)
    if (userInfoKeys().count(key)) kept[key] = value;
  return kept;
}

void LoginValidator::mapEmailToUsername() {
  if (!proxyPasses()) {
    traceLine("Proxy Failure: user list dunmeer script failed.");
    return fail(notFoundText());
  }
  // With an empty content type send() sets neither a method nor a body, so the address travels in
  // the query string. The wait is longer than the default: up to 300 seconds.
  send(lookupConnection_, options_.scriptServer + kEmailLookupPath + "?email=" + percent(mUserName_), {}, {}, true,
       true, std::chrono::seconds(300),
       [this](std::optional<std::string> body, std::optional<HttpError> error) { emailLookupAnswered(body, error); });
}

void LoginValidator::emailLookupAnswered(const std::optional<std::string>& body, const std::optional<HttpError>& error) {
  // A copy is needed because the delegate may start another validation from inside the message
  // below, which changes mUserName_.
  const std::string email = mUserName_;
  std::optional<EmailAccounts> accounts;
  if (body) {
    accounts = parseEmailLookupReply(*body);
    // Only a clear "not found" ends here. A transport error, or a reply without a usable account,
    // goes on to the stored user info.
    if (!accounts) return fail(notFoundText());
  }
  if (accounts && !accounts->active.empty()) {
    // Set before the delegate is told: a validation started from inside that message must already
    // skip the lookup and keep the address.
    isMapped_ = true;
    if (delegate_) delegate_->loginFoundAssociatedAccounts(accounts->active, email);
    // Also when the view started the chosen account's validation from inside the message: the address
    // recorded for its reply is the one looked up.
    mEmailID_ = email;
    return;
  }
  // Cancelled accounts matter only when there is no active one: with ann active and bob cancelled,
  // just ann is offered.
  if (accounts && !accounts->cancelled.empty()) {
    fail(kCancelledText);
    if (delegate_) delegate_->updateUserInfoWthAccountStatus("C");
    return;
  }
  // The HTTP status is preferred and the transport code is the fallback: status 503 gives 503,
  // status 0 gives error->code, and no error at all gives 0.
  const long code = error ? (error->statusCode ? error->statusCode : error->code) : 0;
  const std::uint64_t generation = generation_;
  failFromStoredUserInfo(code, 1);
  // The first pass can lead the view to start a new validation, which raises generation_; the
  // second pass would then speak for the wrong sign-in, so it is skipped.
  if (generation == generation_) failFromStoredUserInfo(code, 2);
}

std::string LoginValidator::userInfoPathFor(const std::string& account) const {
  return AccountRecords::forAccount(options_.userInfoPath, account);
}

void LoginValidator::failFromStoredUserInfo(long errorCode, int pass) {
  const auto stored = platform::PropertyList::readFile(userInfoPathFor(mUserName_));
  // A file that is missing or is not a dictionary gives an empty one, so the texts below are empty
  // and the method ends with the general sign-in failure.
  const PlistDict info = stored && stored->isDict() ? *stored->asDict() : PlistDict{};
  const std::string user = text(info, "Username"), status = text(info, "accstat");
  // The checksums are looked at only for a stored user name that is not empty, because && stops at
  // the first false operand.
  const bool checksumsAgree =
      !user.empty() && (options_.checkSumsValid ? options_.checkSumsValid(user) : DKUtility::validateCheckSums(user));
  if (stored && checksumsAgree && status == "Y") {
    // Found by the stored account: offered once, not once per pass.
    if (pass == 2) return;
    isMapped_ = true;
    // Copied before the delegate is told, for the same reason as in emailLookupAnswered:
    // mUserName_ may change during the call.
    const std::string email = mUserName_;
    if (delegate_) delegate_->loginFoundAssociatedAccounts({user}, email);
    mEmailID_ = email;
    return;
  }
  if (status == "C") return fail(kCancelledText);
  if (status == "E") return fail(kExpiredText);
  if (status == "M") return fail(kMaintenanceText);
  traceLine(std::to_string(pass) + ".login error while mappng Email To Username with error code " +
            std::to_string(errorCode));
  fail(kSignInFailedText);
}

void LoginValidator::getDunmeerDetailsForUser() {
  if (!proxyPasses()) {
    traceLine("Proxy Failure: Login script failed.");
    return fail(kSignInFailedText);
  }
  const std::string machine = options_.machineID ? options_.machineID() : velmor::DKUtility::machineID();
  // Each value is percent-escaped on its own, before the joining, so that the "&" and "=" put in
  // here remain the separators of the fields.
  const std::string body = "username=" + percent(mUserName_) + "&password=" + percent(mPassword_) +
                           "&machineid=" + percent(machine);
  send(mValidatorConnectionObj_, options_.scriptServer + kLoginScriptPath, body,
       "application/x-www-form-urlencoded", true, true, HttpContext::current().defaultTimeout,
       [this](std::optional<std::string> reply, std::optional<HttpError> error) {
         if (reply) return parseValidationOutput(*reply);
         // An answer carries either a reply or an error; the default HttpError only covers the
         // case that neither is present.
         loginScriptFailed(error.value_or(HttpError{}));
       });
}

// Gives the message for an account whose stored status already explains a failure: "C" cancelled,
// "E" expired, "M" maintenance. Any other status, or no stored file, gives nullopt and leaves the
// wording to the caller.
std::optional<std::string> LoginValidator::storedAccountStatusText() {
  const auto stored = platform::PropertyList::readFile(userInfoPathFor(mUserName_));
  const std::string status = stored && stored->isDict() ? text(*stored->asDict(), "accstat") : std::string();
  if (status == "C") return std::string(kCancelledText);
  if (status == "E") return std::string(kExpiredText);
  if (status == "M") return std::string(kMaintenanceText);
  return std::nullopt;
}

void LoginValidator::loginScriptFailed(const HttpError& error) {
  if (auto text = storedAccountStatusText()) return fail(*text);
  traceLine("Login failed ...Login retry count limit exceeded, connection error code " +
            std::to_string(error.statusCode ? error.statusCode : error.code));
  fail(kSignInFailedText);
}

void LoginValidator::parseValidationOutput(const std::string& body) {
  const auto attributes = firstAttributes(body);
  if (!attributes) {
    traceLine("Login failed ...Login retry count limit exceeded");
    return fail(kSignInFailedText);
  }
  PlistDict reply = toDict(*attributes);
  // Writing "M" into accstat sends the reply into the maintenance branch of
  // continueAfterPrivateCloud, unless details fetched from a private cloud replace the value or a
  // "FAILURE" message is handled first.
  if (text(reply, "cnfgstatus") == "M") {
    reply["accstat"] = PlistValue(std::string("M"));
    if (delegate_) delegate_->updateUserInfoWthConfigStatus("M");
  }
  if (text(reply, "datacenter") != "PRIVATECLOUD") return continueAfterPrivateCloud(std::move(reply), false);
  // A private-cloud reply that already has all six of these keys needs no second request; if just
  // one is missing, such as "quota", the installation is asked for the details.
  static const char* const kComplete[] = {"acctype", "quota", "cnfgstat", "enctype", "quota_used", "accstat"};
  if (std::all_of(std::begin(kComplete), std::end(kComplete), [&](const char* key) { return reply.count(key) > 0; }))
    return continueAfterPrivateCloud(std::move(reply), false);
  const std::string host = text(reply, "ztswebsrvrip"), port = text(reply, "ztswebsrvrport");
  const std::string body2 = "username=" + percent(mUserName_) + "&password=" + percent(mPassword_);
  send(privateCloudConnection_, "https://" + host + (port.empty() ? "" : ":" + port) + kPrivateCloudPath, body2,
       "application/x-www-form-urlencoded", false, true, HttpContext::current().defaultTimeout,
       [this, reply](std::optional<std::string> answer, std::optional<HttpError>) mutable {
         const auto details = answer ? firstAttributes(*answer) : std::nullopt;
         if (!details) {
           // Without the installation's details the account cannot be used; the sign-in fails plainly.
           traceLine("Private cloud details could not be fetched.");
           return fail(kSignInFailedText);
         }
         // The fetched details win over the first reply wherever both have a key.
         for (const auto& [key, value] : *details) reply[key] = PlistValue(value);
         continueAfterPrivateCloud(std::move(reply), true);
       });
}

void LoginValidator::continueAfterPrivateCloud(PlistDict reply, bool fetched) {
  // A "FAILURE" message is handled before any status or type is read.
  if (text(reply, "message") == "FAILURE") {
    const std::string desc = text(reply, "desc");
    if (desc == "windows_user")
      return fail("Login failed. Error: '" + mUserName_ +
                  "' account has been created prior to 11-23-2011. In order to have inter-operable account between "
                  "Windows and Mac, sign up for a new Velmor account.");
    // The description has to match in full; a reply with other wording ends in the general sign-in
    // failure at the end of this block.
    if (desc == "Client_message - As a security measure we are requesting all our Dunmeer users to reset their "
                "password.") {
      std::string message =
          "Unable to connect to server. \n\nReason: Login is denied. As a security measure, we are requesting you to "
          "reset your account password and try again.";
      // The note about the scheduled backup is added only when the callback is set and reports a
      // job for this user.
      if (options_.hasScheduledJobForUser && options_.hasScheduledJobForUser(mUserName_))
        message += "\n\nNote: Your scheduled backup will work only if you login again with the new password.";
      return fail(message);
    }
    if (desc == "passwords do not match") return fail("Invalid username or password");
    traceLine("Login failure occurred with error " + desc + "\n");
    return fail(kSignInFailedText);
  }
  const std::string status = text(reply, "accstat");
  if (status == "C" || status == "E" || status == "M") {
    if (delegate_) delegate_->updateUserInfoWthAccountStatus(status);
    return fail(status == "C" ? kCancelledText : status == "E" ? kExpiredText : kMaintenanceText);
  }
  // This ending carries no error text: the delegate learns only that the validation is over, so it
  // can release the view.
  if (text(reply, "block_flag") == "Y") {
    traceLine("Login stopped: the computer is blocked for this account.");
    if (delegate_) delegate_->validationEndedWithoutResult();
    return;
  }
  // Only these three account types may sign in; an empty or missing type is refused as well.
  const std::string kind = text(reply, "acctype");
  if (kind != "DKSYNC" && kind != "DKWIN" && kind != "VELMOR") {
    traceLine("Login failed Account type mismatch, account type is " + kind + "\n");
    return fail(kSignInFailedText);
  }
  acceptReply(std::move(reply), fetched);
}

void LoginValidator::acceptReply(PlistDict reply, bool fetchedPrivateCloud) {
  std::string user = mUserName_;
  // For such accounts the lower-case name is used from here on, in the record, in the path of the
  // user-info file and in the support file manager, so the three agree.
  if (isTrue(text(reply, "remote_manage_websock_server"))) {
    user = lowerCase(user);
    VDSupportFileManager::vdFileManager().setVelmorUserName(user);
  }
  // The name and password come from the sign-in itself and replace whatever the reply held under
  // these keys.
  reply["Username"] = PlistValue(user);
  reply["Password"] = PlistValue(mPassword_);
  if (!mEmailID_.empty()) reply["EmailId"] = PlistValue(mEmailID_);
  reply["isPrivateCloudLocalIP"] = PlistValue(fetchedPrivateCloud);
  // The password is already in the reply at this point; it stays out of the file because
  // writeUserInfo filters through userInfoFromReply.
  if (text(reply, "acctype") == "DKSYNC") writeUserInfo(reply);
  reply["OfflineLogin"] = PlistValue(false);
  // The second step applies only to an active account ("Y") and only when a check is installed;
  // otherwise the delegate gets the result at once.
  if (text(reply, "accstat") != "Y" || !options_.twoStepCheck) {
    if (text(reply, "accstat") == "Y" && delegate_) delegate_->setUserDetailsForVerificationCode(reply);
    if (delegate_) delegate_->loginValidationSuccessful(reply);
    return;
  }
  // The details are handed over before the check starts, so the delegate has them when a code is
  // asked for.
  if (delegate_) delegate_->setUserDetailsForVerificationCode(reply);
  // The check may answer much later. If another validation has begun by then, the generations
  // differ and this result is dropped; a check that was not accepted reports nothing from here.
  const std::uint64_t generation = generation_;
  options_.twoStepCheck(reply, [this, generation, reply](bool accepted) {
    if (accepted && generation == generation_ && delegate_) delegate_->loginValidationSuccessful(reply);
  });
}

void LoginValidator::writeUserInfo(const PlistDict& reply) {
  const std::filesystem::path path(userInfoPathFor(text(reply, "Username")));
  std::error_code ignored;
  // create_directories returns true only when it made something, so the permissions of a folder
  // that already existed are left alone. Errors are ignored because a folder that cannot be used
  // shows up in the write below.
  if (std::filesystem::create_directories(path.parent_path(), ignored))
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all, ignored);
  // Mode 0600 limits the file to its owner. A failed write is only traced, and the sign-in goes on
  // without the file.
  const auto status = platform::SecureFile::writeAtomically(
      path.string(), platform::PropertyList::toXml(PlistValue(userInfoFromReply(reply))), 0600);
  if (!status.ok()) traceLine("User info could not be written.");
}

void LoginValidator::configureAccountOnServer(const std::string& server, const std::string& withAccountType,
                                              const std::optional<std::string>& key) {
  if (!proxyPasses()) {
    traceLine("Proxy Failure: configure account script failed");
    if (delegate_) delegate_->validationEndedWithoutResult();
    return;
  }
  std::string body = "uid=" + percent(mUserName_) + "&pwd=" + percent(mPassword_);
  // Only the exact text "Default" selects the service's key; any other type is sent as private,
  // with an empty key if none was given.
  body += withAccountType == "Default" ? "&enctype=default" : "&enctype=private&pvtkey=" + percent(key.value_or(""));
  // This request is not tied to a validation, so its answer still arrives after another sign-in
  // has begun; the copy names the account that was configured, not the one in mUserName_ by then.
  const std::string user = mUserName_;
  send(mConfigureConnectionObj_, "https://" + server + kConfigurePath, body,
       "application/x-www-form-urlencoded; charset=utf-8", true, false, HttpContext::current().defaultTimeout,
       [this, user](std::optional<std::string> reply, std::optional<HttpError>) {
         if (!delegate_) return;
         // Success is read from the wording of the reply, so a reply that arrives without this
         // phrase ends as a failure.
         if (reply && velmor::DKUtility::isStringContainsKeyString(*reply, "YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY"))
           return delegate_->accountConfigurationSuccessful(user);
         if (!reply || reply->empty()) return delegate_->accountConfigurationDidFailWithError(kConfigurationFailedText, user);
         // A reply without the phrase is treated as the configuration failing.
         delegate_->accountConfigurationDidFailWithError(kConfigurationFailedText, user);
       });
}

std::optional<std::string> LoginValidator::sealedCredentials() {
  const auto sealed = options_.sealFields ? options_.sealFields({mUserName_, mPassword_})
                                          : FieldCipher::fromSettings().encryptFields({mUserName_, mPassword_});
  // Both fields are indexed below, so anything but two sealed values, the name and then the
  // password, has to stop here.
  if (!sealed || sealed->size() != 2) {
    traceLine("Unable to generate random bytes: -1");
    return std::nullopt;
  }
  return "username=" + percent((*sealed)[0]) + "&password=" + percent((*sealed)[1]);
}

namespace loginvalidator_detail {

// The keys of a reply object, for a trace line that carries no value.
std::string keyNames(const nlohmann::json& object) {
  // The names are joined with commas, for example "enabled,status"; an empty object gives an empty
  // text.
  std::string names;
  for (const auto& item : object.items()) names += (names.empty() ? "" : ",") + item.key();
  return names;
}

std::optional<nlohmann::json> replyObject(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  auto parsed = BoundedJson::value(*body);
  // A missing body, text that is no JSON and JSON that is not an object, such as a list, all give
  // nullopt, so callers can use find() on the result.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

std::string jsonText(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace loginvalidator_detail

void LoginValidator::checkFor2FAEnabled(std::function<void(const TwoStepStatus&)> done) {
  TwoStepStatus status;
  if (!proxyPasses()) {
    traceLine("Proxy Failure: Send OTP API failed.");
    status.message = kCodeNotSentText;
    // Early results go through the executor, as the callbacks of real requests do, so done runs in
    // the same place either way.
    return options_.executor([done, status] { done(status); });
  }
  traceLine("2FA method Called ");
  auto credentials = sealedCredentials();
  if (!credentials) return options_.executor([done, status] { done(status); });
  std::string body = *credentials + "&first=true";
  if (mIsAlternateEmail_) body += "&twofatype=email";
  // Without a separate two-factor server, the script server takes these requests.
  const std::string server = options_.twoFactorServer.empty() ? options_.scriptServer : options_.twoFactorServer;
  // The request belongs to the current validation: if a new one starts, or another two-step
  // request takes the slot, done is not called for this one.
  send(twoStepConnection_, server + kSendCodePath, body, "application/x-www-form-urlencoded", true, true,
       HttpContext::current().defaultTimeout,
       [this, done](std::optional<std::string> reply, std::optional<HttpError> error) {
         TwoStepStatus status;
         if (error) {
           traceLine("send error: request failed with status " + std::to_string(error->statusCode));
           status.message = kCodeNotSentText;
           return done(status);
         }
         const auto object = replyObject(reply);
         if (!object) {
           traceLine(reply ? "isTwoFactorAuthenticationEnabled JSON: nil" : "isTwoFactorAuthenticationEnabled data: nil");
           return done(status);
         }
         traceLine("send : reply keys " + keyNames(*object));
         const auto enabled = object->find("enabled");
         // A missing flag, one that is not a boolean and a plain false are all read as two-step
         // verification being off.
         if (enabled == object->end() || !enabled->is_boolean() || !enabled->get<bool>()) {
           twoStepVerificationType_ = 0;
           status.answer = TwoStepAnswer::notEnabled;
           return done(status);
         }
         const auto code = object->find("status");
         // A missing or non-integer status becomes -1 and reaches the default branch: the answer
         // stays codeSent and twoStepVerificationType_ keeps its earlier value.
         const long long value = code != object->end() && code->is_number_integer() ? code->get<long long>() : -1;
         status.answer = TwoStepAnswer::codeSent;
         // The stored type is not the server's number: status 0, 1, 2 and 3 become type 4, 1, 3
         // and 2. validateOTPCode turns it back through kKinds, so the two mappings must change
         // together.
         switch (value) {
           case 0:
             twoStepVerificationType_ = 4;
             status.answer = TwoStepAnswer::adminRequired;
             break;
           case 1:
             twoStepVerificationType_ = 1;
             status.title = kEmailCodeTitle;
             status.subtitle = jsonText(*object, "email");
             break;
           case 2:
             twoStepVerificationType_ = 3;
             break;
           case 3:
             twoStepVerificationType_ = 2;
             status.title = kPhoneCodeTitle;
             status.subtitle = jsonText(*object, "phono");
             break;
           default:
             break;
         }
         done(status);
       });
}

void LoginValidator::validateOTPCode(const std::string& code, std::function<void(const CodeCheck&)> done) {
  CodeCheck check;
  if (!proxyPasses()) {
    traceLine("Proxy Failure: Verify OTP API failed.");
    check.shownAtOnce = kCodeNotValidatedText;
    return options_.executor([done, check] { done(check); });
  }
  auto credentials = sealedCredentials();
  if (!credentials) return options_.executor([done, check] { done(check); });
  // Indexed by type, this restores the number the server gave: status 3 was stored as type 2, and
  // kKinds[2] is "3" again.
  static const char* const kKinds[] = {"", "1", "3", "2"};
  const int type = twoStepVerificationType_;
  std::string body = *credentials + "&otp=" + percent(code);
  // The range test keeps the index inside the table, which ends at 3; types 0 and 4 send no
  // "twofatype" at all.
  if (type >= 1 && type <= 3) body += std::string("&twofatype=") + kKinds[type];
  const std::string server = options_.twoFactorServer.empty() ? options_.scriptServer : options_.twoFactorServer;
  send(twoStepConnection_, server + kVerifyCodePath, body, "application/x-www-form-urlencoded", true, true,
       HttpContext::current().defaultTimeout,
       [this, done](std::optional<std::string> reply, std::optional<HttpError> error) {
         CodeCheck check;
         if (error) {
           traceLine("check : request failed with status " + std::to_string(error->statusCode));
           check.refusal = kCodeNotValidatedText;
           check.shownAtOnce = kCodeNotValidatedText;
           return done(check);
         }
         traceLine(" --   isTWOFACTORAuthenticationVerifycode method  --");
         const auto object = replyObject(reply);
         if (!object) return done(check);
         traceLine("check :  reply keys " + keyNames(*object));
         const auto code = object->find("error");
         // A value that is not an integer becomes -1 and so lands in the last branch, where the
         // message is to be shown at once; an error of 1 is a refusal of the code.
         const long long value = code == object->end() ? 0 : code->is_number_integer() ? code->get<long long>() : -1;
         if (value == 0) {
           check.accepted = true;
         } else if (value == 1) {
           check.refusal = jsonText(*object, "message");
         } else {
           check.shownAtOnce = jsonText(*object, "message");
         }
         done(check);
       });
}

// Starts a request in the given slot and replaces the one before it. The answer runs only while
// this request still holds the slot and, when ofValidation is set, while no newer validation has
// begun. The slot has to be a member of this object, because the callback keeps its address.
void LoginValidator::send(std::shared_ptr<Request>& slot, std::string url, std::string body,
                          const std::string& contentType, bool proxyCredentials, bool ofValidation,
                          std::chrono::milliseconds timeout, Answer answer) {
  HttpRequest request;
  request.url = std::move(url);
  request.timeout = timeout;
  if (!contentType.empty()) {
    request.method = "POST";
    request.body = std::move(body);
    request.setHeader("Content-Type", contentType);
    request.setHeader("User-Agent", velmor::DKUtility::getUserAgent());
  }
  // The earlier transfer is stopped, but an answer already queued on the executor can still come;
  // the id test below catches it.
  if (slot && slot->connection) slot->connection->stopLoading();
  // The counter is shared by all validators and only goes up, so an id names one request even
  // after its slot has been filled again.
  static std::uint64_t nextId = 0;
  auto next = std::make_shared<Request>();
  next->id = ++nextId;
  // The private-cloud request is sent once; the others are re-sent twice after a transport failure.
  next->connection = &slot == &privateCloudConnection_ ? ScriptURLConnection::initWithRequest(std::move(request))
                                                       : ScriptURLConnection::initWithUrlRequest(std::move(request));
  if (proxyCredentials) {
    const auto proxy = ProxySettings::load(HttpContext::current().proxySettingsPath);
    if (proxy.hasCredentials()) next->connection->setUserName(proxy.userName, proxy.password);
  }
  // Callbacks run on the executor, so a request object is only ever released there, never on its own
  // transfer thread.
  next->connection->setCallbackExecutor(options_.executor);
  const std::uint64_t id = next->id;
  const std::uint64_t generation = generation_;
  std::shared_ptr<Request>* slotPtr = &slot;
  next->onAnswer = [this, slotPtr, id, generation, ofValidation, answer = std::move(answer)](
                       std::optional<std::string> data, std::optional<HttpError> error) {
    if (!*slotPtr || (*slotPtr)->id != id) return;
    // If a request was sent at generation 3 and a new validation has raised it to 4, the answer is
    // dropped here. A configuration passes false for ofValidation and is exempt.
    if (ofValidation && generation != generation_) return;
    answer(std::move(data), std::move(error));
  };
  next->connection->setDelegate(next);
  // The slot must be filled before loading starts: an answer that finds the old request or none in
  // the slot would be thrown away by the id test.
  slot = std::move(next);
  slot->connection->startLoading();
}

}  // namespace velmor::app
