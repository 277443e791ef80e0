/*
 * Imitates the web console's polling endpoints and the account service that signs users in, both
 * over a local HTTPS server. Console requests pass through one function that records them, applies
 * scripted outages, faults and delays, checks the token against a settable clock and then answers
 * from the channel, browser and device tables. The account service checks credentials against its
 * own list and issues tokens stamped with the console's clock. Each class guards its state with
 * its own mutex; the setters script answers and the getters return copies.
 */
#include "tests/support/WebConsoleStandIn.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

#include <openssl/evp.h>

#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/DKUtilitySystem.h"
#include "common/foundation/ServerTimeToken.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/urlEncode.h"

namespace testsupport {
namespace {

using Json = nlohmann::json;

// The console's reading of a form body: "?" stripped, pairs split at "&" and "=", each part percent-decoded.
std::map<std::string, std::string> formFields(std::string body) {
  // For "?a=1&b" the question mark is dropped, "a=1" gives a the value "1", and "b" gives an empty
  // value. Empty pairs are skipped, and a repeated key keeps its last value. A pair is split at
  // its first "=", so the padding of a Base64 value survives. A part that cannot be
  // percent-decoded is used as it came.
  std::map<std::string, std::string> fields;
  if (!body.empty() && body.front() == '?') body.erase(0, 1);
  std::size_t start = 0;
  while (start <= body.size()) {
    // find() gives npos for the last pair, which min() turns into the end of the body.
    const std::size_t end = std::min(body.find('&', start), body.size());
    const std::string pair = body.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (!pair.empty()) {
      const std::string key = pair.substr(0, eq);
      const std::string value = eq == std::string::npos ? "" : pair.substr(eq + 1);
      fields[velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(key).value_or(key)] =
          velmor::stringByReplacingRFC3875PercentEscapesUsingEncoding(value).value_or(value);
    }
    start = end + 1;
  }
  return fields;
}

HttpsStandIn::Reply json(const Json& value) { return HttpsStandIn::Reply(200, value.dump()); }

}  // namespace

// The clock starts at the machine's time and then stands still until setConsoleTime() moves it, so
// token ages in a test do not depend on how long it runs.
WebConsoleStandIn::WebConsoleStandIn()
    : consoleTime_(std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count()) {
  for (const char* api : {"sub", "push", "clear", "websockr", "websock", "cdpush"}) {
    const std::string name = api;
    // The name is captured as a copy, because the handler outlives this loop.
    server_.handle("/" + name, [this, name](const HttpsStandIn::Recorded& recorded) {
      HttpsStandIn::Reply reply = answer(name, recorded);
      // The REST form ("endpoint" and "data" fields) gets each answer as Base64 of its JSON.
      const auto fields = formFields(recorded.body);
      // Replies with another status keep their plain body.
      if (fields.count("endpoint") && fields.count("data") && reply.status == 200)
        reply.body = velmor::DKUtility::getBase64EncodedStringFromString(reply.body);
      return reply;
    });
  }
}

std::int64_t WebConsoleStandIn::consoleTime() const {
  std::lock_guard lock(mutex_);
  return consoleTime_;
}

void WebConsoleStandIn::setConsoleTime(std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  consoleTime_ = seconds;
}

std::string WebConsoleStandIn::currentToken() const {
  // Takes the mutex through consoleTime(), so it must not be called with the mutex held.
  return velmor::ServerTimeToken::fromSeconds(consoleTime()).encoded();
}

void WebConsoleStandIn::setFile(const std::string& channel, const std::string& plainContent) {
  std::lock_guard lock(mutex_);
  Channel& c = channels_[channel];
  c.kind = Channel::Kind::File;
  c.content = plainContent;
  // The number rises on each change, even when the content is the same, which lets a client tell a
  // new record from one it has seen.
  ++c.seq;
}

void WebConsoleStandIn::setData(const std::string& channel, const std::string& plainContent) {
  std::lock_guard lock(mutex_);
  Channel& c = channels_[channel];
  c.kind = Channel::Kind::Data;
  c.content = plainContent;
  ++c.seq;
}

void WebConsoleStandIn::setNoop(const std::string& channel) {
  std::lock_guard lock(mutex_);
  // Content and number stay, so a later setData() goes on counting from where the channel was.
  channels_[channel].kind = Channel::Kind::Noop;
}

void WebConsoleStandIn::failNext(const std::string& api, Fault fault, int times) {
  std::lock_guard lock(mutex_);
  // Faults are queued per endpoint and used up one per request, in the order they were added.
  for (int i = 0; i < times; ++i) faults_[api].push_back(fault);
}

void WebConsoleStandIn::delay(const std::string& api, std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  // Holds for all later requests to the endpoint until it is set again.
  delays_[api] = wait;
}

void WebConsoleStandIn::setReachable(bool reachable) {
  std::lock_guard lock(mutex_);
  reachable_ = reachable;
}

std::vector<WebConsoleStandIn::Request> WebConsoleStandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Counts refused, faulty and dropped requests as well, since they are recorded before they are
// judged.
int WebConsoleStandIn::count(const std::string& api, const std::string& channel) const {
  std::lock_guard lock(mutex_);
  int n = 0;
  for (const auto& r : requests_)
    if (r.api == api && r.channel == channel) ++n;
  return n;
}

std::optional<std::string> WebConsoleStandIn::storedRecord(const std::string& channel) const {
  std::lock_guard lock(mutex_);
  const auto it = stored_.find(channel);
  if (it == stored_.end()) return std::nullopt;
  return it->second;
}

void WebConsoleStandIn::addDevice(const std::string& account, const nlohmann::json& entry) {
  std::lock_guard lock(mutex_);
  // Devices are filed under the account's browsers channel, the same key that openBrowser() uses,
  // so one poll can list both.
  devices_[velmor::DKUtility::modifyDunmeerUserName(account) + "_browsers"].push_back(entry);
}

std::string WebConsoleStandIn::openBrowser(const std::string& account, const std::string& machineId,
                                           const std::string& profile) {
  std::lock_guard lock(mutex_);
  const std::string bid = "browser" + std::to_string(nextBrowser_++);
  // The stage is the machine id followed directly by the profile, and the age starts at 0, meaning
  // seen just now.
  browsers_[bid] = Browser{velmor::DKUtility::modifyDunmeerUserName(account) + "_browsers", machineId + profile, 0};
  return bid;
}

std::string WebConsoleStandIn::pageChannel(const std::string& bid) const {
  std::lock_guard lock(mutex_);
  const auto it = browsers_.find(bid);
  if (it == browsers_.end()) return {};
  const std::string& browsers = it->second.channel;
  // With channel "acct_browsers", stage "m1p" and id "browser1" the result is
  // "acctm1pbrowser1_websock". An unknown or closed browser gives an empty string.
  return browsers.substr(0, browsers.size() - std::string("_browsers").size()) + it->second.stage + bid + "_websock";
}

std::optional<std::string> WebConsoleStandIn::pageCommand(const std::string& bid, const std::string& record,
                                                          std::chrono::milliseconds wait) {
  // Called before the lock below, because pageChannel() takes the same mutex.
  const std::string channel = pageChannel(bid);
  if (channel.empty()) return std::nullopt;
  std::size_t seen = 0;
  {
    std::lock_guard lock(mutex_);
    // The position is taken in the same locked step that publishes the command, so earlier answers
    // on the channel are passed over and a quick new one cannot be missed.
    seen = requests_.size();
    Channel& c = channels_[channel];
    c.kind = Channel::Kind::Data;
    c.content = record;
    ++c.seq;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      // The lock is held for the scan and released before the sleep; otherwise answer() could not
      // record the reply being waited for. A reply with a refused token does not count.
      std::lock_guard lock(mutex_);
      for (std::size_t i = seen; i < requests_.size(); ++i)
        if (requests_[i].api == "websock" && requests_[i].channel == channel && requests_[i].tokenAccepted)
          return requests_[i].content;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return std::nullopt;
}

void WebConsoleStandIn::ageBrowser(const std::string& bid, std::int64_t seconds) {
  std::lock_guard lock(mutex_);
  // The age is subtracted from the console's clock when browsers are listed: at time 1000 an age
  // of 30 is reported as 970. An unknown browser is ignored.
  if (const auto it = browsers_.find(bid); it != browsers_.end()) it->second.age = seconds;
}

void WebConsoleStandIn::listBrowsersInOlderForm(const std::string& account) {
  std::lock_guard lock(mutex_);
  olderForm_.insert(velmor::DKUtility::modifyDunmeerUserName(account) + "_browsers");
}

void WebConsoleStandIn::closeBrowser(const std::string& bid) {
  std::lock_guard lock(mutex_);
  browsers_.erase(bid);
}

// The order of the steps sets what a test sees: a request is recorded first, then an outage drops
// it, then a queued fault answers it, and only then does its token count.
HttpsStandIn::Reply WebConsoleStandIn::answer(const std::string& api, const HttpsStandIn::Recorded& recorded) {
  Request request;
  request.api = api;
  request.fields = formFields(recorded.body);
  request.channel = request.fields.count("cname") ? request.fields["cname"] : "";
  // The content is decoded a second time after the form decoding, so recorded requests and
  // channels hold plain text.
  if (request.fields.count("content")) request.content = velmor::urlEncode::decodePerRequirement(request.fields["content"]);
  request.headers = recorded.headers;

  // Held to the end of the function, so the clock is read from the field: consoleTime() would lock
  // the same mutex again.
  std::lock_guard lock(mutex_);
  const velmor::ServerTimeToken token =
      velmor::ServerTimeToken::fromEncoded(request.fields.count("st") ? request.fields["st"] : "");
  request.tokenAccepted = !token.empty() && std::llabs(*token.seconds() - consoleTime_) <= kTokenWindow;
  requests_.push_back(request);
  // Comes before the faults, so requests made during an outage use none of them up.
  if (!reachable_) return HttpsStandIn::Reply::dropped();

  std::chrono::milliseconds wait{0};
  if (const auto d = delays_.find(api); d != delays_.end()) wait = d->second;
  auto withDelay = [wait](HttpsStandIn::Reply reply) {
    // The delay is only noted in the reply; nothing sleeps here while the mutex is held.
    reply.delay = wait;
    return reply;
  };
  if (auto& pending = faults_[api]; !pending.empty()) {
    const Fault fault = pending.front();
    pending.erase(pending.begin());
    if (fault == Fault::ServerError) return withDelay(HttpsStandIn::Reply(500, "server error"));
    if (fault == Fault::NotJson) return withDelay(HttpsStandIn::Reply(200, "<html>not json</html>"));
    // The remaining fault gives the same reply as a refused token, even when the token is good.
    return withDelay(json({{"type", "user authentication failed"}}));
  }
  if (!request.tokenAccepted) return withDelay(json({{"type", "user authentication failed"}}));

  // A push without content is a poll of the channel (a channel's loop polls through "push" after it pushed);
  // a record is kept as the channel's stored record only when the push asks for it with "ps=1".
  if (api == "push" && request.fields.count("content")) {
    // Creates the channel on its first push.
    Channel& c = channels_[request.channel];
    c.kind = Channel::Kind::Data;
    c.content = request.content;
    ++c.seq;
    if (request.fields["ps"] == "1") stored_[request.channel] = request.content;
    return withDelay(json({{"type", "ok"}, {"seq", c.seq}}));
  }
  // A cleared browsers channel lists no browser until one looks at a computer again.
  if (api == "clear") {
    // erase() returns the next iterator, which keeps the loop valid after a removal. Devices are
    // left in place, so the channel may still list them.
    for (auto it = browsers_.begin(); it != browsers_.end();)
      it = it->second.channel == request.channel ? browsers_.erase(it) : std::next(it);
    return withDelay(json({{"type", "ok"}}));
  }
  // A dashboard registration is recorded and taken.
  if (api == "cdpush") return withDelay(json({{"type", "ok"}}));
  // A posted answer is acknowledged with the number of the command it answers.
  if (api == "websock") {
    // find() is used so that an answer to an unknown channel does not create it. The channel's
    // content and number stay as they are.
    const auto it = channels_.find(request.channel);
    if (it == channels_.end()) return withDelay(json({{"type", "ok"}}));
    return withDelay(json({{"type", "ok"}, {"seq", it->second.seq}}));
  }
  // Polls look for browsers and devices first and fall back to the plain channel table below.
  // "websockr" skips this block and reads the channel table directly.
  if (api == "sub" || api == "push") {
    Json listed = Json::array();
    bool browsersChannel = false;
    for (const auto& [bid, browser] : browsers_) {
      if (browser.channel != request.channel) continue;
      browsersChannel = true;
      listed.push_back({{"bid", bid}, {"time", consoleTime_ - browser.age}, {"stage", browser.stage}});
    }
    if (olderForm_.count(request.channel)) {
      std::string text;
      for (const auto& [bid, browser] : browsers_) {
        if (browser.channel != request.channel) continue;
        const std::string record = "<item browserid=\"" + bid + "\" time=\"" + std::to_string(consoleTime_ - browser.age) +
                                   "\" stage=\"" + browser.stage + "\"/>";
        // Each item is encoded on its own and the "###" is added afterwards, so the separator
        // stays readable between encoded items.
        text += (text.empty() ? "" : "###") + velmor::urlEncode::encodePerRequirement(record);
      }
      // Devices are left out of this form, so an account with devices but no open browser gets
      // "noop".
      if (text.empty()) return withDelay(json({{"type", "noop"}}));
      return withDelay(json({{"type", "data"}, {"content", text}}));
    }
    Json devices = Json::array();
    if (const auto d = devices_.find(request.channel); d != devices_.end()) {
      // Having devices is enough to answer as a browsers channel, with an empty browser list if
      // none is open.
      browsersChannel = true;
      for (const auto& entry : d->second) devices.push_back(entry);
    }
    if (browsersChannel)
      return withDelay(json({{"type", "data"}, {"content", {{"browser", listed}, {"device", devices}}}}));
  }
  const auto it = channels_.find(request.channel);
  // A channel that was never set answers with number 0 and no content.
  if (it == channels_.end()) return withDelay(json({{"type", "ok"}, {"seq", 0}}));
  const Channel& c = it->second;
  switch (c.kind) {
    case Channel::Kind::Noop:
      return withDelay(json({{"type", "noop"}}));
    case Channel::Kind::File:
      return withDelay(json({{"type", "file"}, {"seq", c.seq}, {"content", velmor::urlEncode::encodePerRequirement(c.content)}}));
    case Channel::Kind::Data:
      // Data is answered after the switch; it differs from a file only in its type.
      break;
  }
  return withDelay(json({{"type", "data"}, {"seq", c.seq}, {"content", velmor::urlEncode::encodePerRequirement(c.content)}}));
}

namespace {

// Base64 (line breaks ignored) decoded, AES-128-CBC decrypted with a zero IV, the first 16 bytes dropped.
std::string decryptedWithKeyAlone(const std::string& value, const std::string& key) {
  std::string base64;
  for (char c : value)
    if (c != '\r' && c != '\n') base64 += c;
  // Base64 comes in groups of four characters, so another length is rejected before decoding.
  if (base64.empty() || base64.size() % 4 != 0) return {};
  std::string cipher(base64.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(cipher.data()),
                                      reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
  if (decoded < 0) return {};
  std::size_t length = static_cast<std::size_t>(decoded);
  // EVP_DecodeBlock() counts padding as decoded zero bytes. "QUJDRA==" has eight characters and
  // decodes to 6 bytes; its two "=" reduce that to the real 4, "ABCD".
  for (std::size_t i = base64.size(); i > 0 && base64[i - 1] == '='; --i) --length;
  cipher.resize(length);
  unsigned char keyBytes[16] = {};
  // In CBC mode the IV affects only the first decrypted block. That block is dropped at the end,
  // so the text after it comes out right whatever IV the sender used.
  unsigned char iv[16] = {};
  // A key shorter than 16 bytes is filled up with zeros and a longer one is cut.
  for (std::size_t i = 0; i < 16 && i < key.size(); ++i) keyBytes[i] = static_cast<unsigned char>(key[i]);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // OpenSSL may write up to one block more than its input, hence the extra 16 bytes.
  std::string plain(cipher.size() + 16, '\0');
  int written = 0, last = 0;
  const bool ok = context && EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, keyBytes, iv) == 1 &&
                  EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                                    reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
                  EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
  EVP_CIPHER_CTX_free(context);
  // substr(16) would throw on a shorter text; exactly 16 bytes give an empty result, which looks
  // the same as a failure.
  if (!ok || written + last < 16) return {};
  plain.resize(static_cast<std::size_t>(written + last));
  return plain.substr(16);
}

}  // namespace

AccountServiceStandIn::AccountServiceStandIn(const WebConsoleStandIn& console, HttpsStandIn::Options options)
    : console_(console), server_(options) {
  server_.handle("/sc/dunmeer/remote/websock/user_groups", [this](const HttpsStandIn::Recorded& recorded) {
    auto fields = formFields(recorded.body);
    std::lock_guard lock(mutex_);
    // The request is recorded with its decrypted values. A missing or undecryptable field becomes
    // an empty string and does not stop the handler.
    GroupsRequest request{fields["uname"], decryptedWithKeyAlone(fields["auth"], groupsKey_),
                          decryptedWithKeyAlone(fields["pwd"], groupsKey_)};
    groupsRequests_.push_back(request);
    const auto it = accounts_.find(request.uname);
    // The account must exist, its password must match, and the decrypted "auth" must equal the
    // user name. The reply does not tell which check failed.
    if (it == accounts_.end() || it->second != request.pwd || request.auth != request.uname)
      return json({{"status", "fail"}});
    return json({{"grps", groups_}});
  });
  server_.handle("/dunmeer/viewjsp/RemoteLogin.jsp", [this](const HttpsStandIn::Recorded& recorded) {
    auto fields = formFields(recorded.body);
    std::lock_guard lock(mutex_);
    SignIn signIn{fields["uid"], fields["pwd"], false};
    // Scripted failures apply to this sign-in alone, not to the other two endpoints. The attempt
    // is still recorded, as not accepted, even with the right password.
    if (failures_ > 0) {
      --failures_;
      signIns_.push_back(signIn);
      return HttpsStandIn::Reply(500, "server error");
    }
    const auto it = accounts_.find(signIn.account);
    signIn.accepted = it != accounts_.end() && it->second == signIn.password;
    signIns_.push_back(signIn);
    if (!signIn.accepted) return json({{"status", "fail"}});
    // This takes the console's mutex while this service's own is held, so console code must not
    // call into this service under its mutex.
    return json({{"status", "success"}, {"token", console_.currentToken()}});
  });
  server_.handle("/sc/dudeveroz/api/token/getNSToken", [this](const HttpsStandIn::Recorded& recorded) {
    auto fields = formFields(recorded.body);
    std::lock_guard lock(mutex_);
    SignIn signIn{fields["uid"], fields["pwd"], false, fields["parent"]};
    const auto it = accounts_.find(signIn.account);
    // This sign-in also needs a "parent" field that is not empty, and its success reply carries
    // the token without a status.
    signIn.accepted = !signIn.parent.empty() && it != accounts_.end() && it->second == signIn.password;
    signIns_.push_back(signIn);
    if (!signIn.accepted) return json({{"status", "fail"}});
    return json({{"token", console_.currentToken()}});
  });
}

void AccountServiceStandIn::setUserGroups(const std::string& key, const std::string& groups) {
  std::lock_guard lock(mutex_);
  // The key decrypts both fields of later group requests; the groups text is returned as given.
  groupsKey_ = key;
  groups_ = groups;
}

std::vector<AccountServiceStandIn::GroupsRequest> AccountServiceStandIn::groupsRequests() const {
  std::lock_guard lock(mutex_);
  return groupsRequests_;
}

std::string AccountServiceStandIn::host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

void AccountServiceStandIn::addAccount(const std::string& account, const std::string& password) {
  std::lock_guard lock(mutex_);
  // Adding an existing account again replaces its password.
  accounts_[account] = password;
}

void AccountServiceStandIn::failNext(int times) {
  std::lock_guard lock(mutex_);
  // Repeated calls add up: failNext(1) twice makes two sign-ins fail.
  failures_ += times;
}

std::vector<AccountServiceStandIn::SignIn> AccountServiceStandIn::signIns() const {
  std::lock_guard lock(mutex_);
  return signIns_;
}

}  // namespace testsupport
