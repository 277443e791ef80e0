/*
 * Gathers a report on a background thread and posts it from the main one. Both entry points check
 * their input and meet in start, whose background block looks up the address, asks the gate and
 * builds the body from the shared options; its main-queue block then touches the view, creates the
 * connection and starts it. A Pending record holds each report from start until its answer, and
 * finished shows the outcome when that record asks for it. Text building ends in scrub, so
 * anything added to the report belongs before that call.
 */
#include "monitor/report/ErrorReport.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "common/apphelpers/ScriptController.h"
#include "common/foundation/AccountNames.h"
#include "common/foundation/BoundedJson.h"
#include "common/foundation/DKUtilityFormats.h"
#include "common/foundation/StringExtensions.h"
#include "common/foundation/UrlRedaction.h"
#include "common/http/ProxySettings.h"
#include "common/http/ScriptURLConnection.h"
#include "common/http/URLConnection.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"
#include "platform/DispatchQueue.h"
#include "platform/SecureFile.h"

namespace velmor::monitor {

namespace {

// Paired by index with Options::logs: reportTextOf uses one index for both header and path, so a
// change of order here must be made there too.
constexpr const char* kLogHeaders[10] = {
    "-------------- Daemon Session Log ----------\n",      "-------------- Enumeration Trace Log ----------\n",
    "-------------- Interactive Trace Log ----------\n",   "-------------- Backup Log ----------\n",
    "-------------- AppInterface Trace Log ----------\n",  "-------------- Daemon Trace Log ----------\n",
    "-------------- Schedule Trace Log ----------\n",      "-------------- Monitor Trace Log ----------\n",
    "-------------- Remote Trace Log ----------\n",        "-------------- Interactive Session Log ----------\n",
};

constexpr const char* kSent = "Report sent successfully";
constexpr const char* kNotSent = "Report couldn't be sent successfully.Try again";

std::string upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for negative values, which bytes above
  // 0x7F become where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto first = std::find_if_not(text.begin(), text.end(), blank);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
  // For an all-blank text, first is the end and last is the beginning, so the comparison fails and
  // the result is empty instead of a reversed range.
  return first < last ? std::string(first, last) : std::string();
}

// A missing key and a value that is not a string both give an empty text, so callers need one
// check for the two.
std::string textOf(const platform::PlistDict& dict, const char* key) {
  const auto it = dict.find(key);
  return it != dict.end() && it->second.isString() ? it->second.stringValue() : std::string();
}

// The length of the UTF-8 sequence at text[i], or 0 when it is not a valid one.
std::size_t sequenceLength(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    point = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    point = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    point = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; this check also keeps the loop below
  // inside the string.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    point = (point << 6) | (byte(i + k) & 0x3F);
  }
  // Indexed by length, this holds the smallest code point that needs that many bytes, which
  // rejects overlong forms: C0 80 decodes to 0, below 0x80. The same test refuses surrogates, such
  // as ED A0 80 (0xD800), and values past 0x10FFFF.
  static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < kSmallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
  return length;
}

// The text with every invalid sequence replaced by U+FFFD.
std::string validUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping a single byte lets decoding pick up again at the next valid lead. E2 82 41
      // becomes two U+FFFD followed by "A", since the 41 is not a continuation byte.
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, so without this return the loop would keep
  // inserting and not end.
  if (from.empty()) return;
  // The search resumes after the inserted text, so a replacement that contains the searched text
  // is not replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::optional<double> megabytes(const platform::PlistDict& details, const char* key) {
  const std::string scrambled = textOf(details, key);
  if (scrambled.empty()) return std::nullopt;
  // The stored figure is a scrambled text. A failure to decrypt it and a result that is no number
  // both end as nullopt, which the report shows as 0.
  try {
    return std::stod(decryptedString(scrambled));
  } catch (...) {
    return std::nullopt;
  }
}

// The public address as the lookup service states it: a short printable text, else nothing.
std::string plainAddress(const std::string& value) {
  // The value comes from a network reply and goes into a line of the report. Refusing spaces and
  // control characters keeps it from adding lines of its own.
  if (value.size() > 64) return {};
  const bool printable = std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f;
  });
  return printable ? value : std::string();
}

}  // namespace

// One report under way: the connection and whether its result is shown. The connection's answers come
// to it on the main queue.
struct ErrorReport::Pending : ScriptURLConnectionDelegate {
  bool showResult = false;
  std::unique_ptr<ScriptURLConnection> connection;
  // Set in start before loading begins; both delegate callbacks call it without checking for an
  // empty function.
  std::function<void(bool sent)> done;
  void connectionDidReceivedData(const std::string&, ScriptURLConnection&) override { done(true); }
  void connectionFailedWithError(const HttpError&, ScriptURLConnection&) override { done(false); }
};

ErrorReport::ErrorReport(Options options, ErrorReportView& view) : view_(view) {
  if (!options.background) options.background = [](std::function<void()> block) { platform::DispatchQueue::global()->async(std::move(block)); };
  if (!options.main) options.main = [](std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); };
  // Shared and const, so a background block that holds a copy can go on reading the options after
  // this object is gone.
  options_ = std::make_shared<const Options>(std::move(options));
}

ErrorReport::~ErrorReport() {
  *alive_ = false;
  for (auto& pending : pending_)
    if (pending->connection) pending->connection->stopLoading();
}

void ErrorReport::showErrorReport() {
  if (options_->trace) options_->trace("Start of showErrorReport: In SchedulerController");
  // A form already open is left alone, because present would empty the fields the user has filled
  // in.
  if (view_.isVisible()) return;
  const auto details = platform::PropertyList::readDictionary(options_->loginDetailsPath);
  const std::string product = options_->facts.productName;
  if (!details) {
    if (options_->alert) options_->alert(platform::format("Please login to %@ to send the error report", product));
    return;
  }
  // The first key wins when it holds a text; "Username" is the fallback.
  std::string user = textOf(*details, "DunmeerUserName");
  if (user.empty()) user = textOf(*details, "Username");
  view_.present(user, platform::format("%@ username", product), platform::format("%@ user feedback", product));
  if (options_->trace) options_->trace("Exit of showErrorReport: In SchedulerController");
}

void ErrorReport::sendErrorReport() {
  if (options_->trace) options_->trace("Start of sendErrorReport: In SchedulerController");
  const std::string email = view_.email();
  if (!DKUtility::isEmailID(email)) {
    if (options_->alert) options_->alert(email.empty() ? "Enter an email address " : "Provide a valid email address");
    return;
  }
  if (trimmed(view_.message()).empty()) {
    if (options_->alert) options_->alert("Enter your feedback/query.");
    return;
  }
  // Turned on before the work starts. The main-queue block in start turns it off when it drops the
  // report, and finished does so when a result is shown.
  view_.setSpinning(true);
  start({view_.userName(), email, view_.phone(), view_.ticket(), view_.message()}, Source::kForm);
  if (options_->trace) options_->trace("Exit of sendErrorReport: In SchedulerController");
}

void ErrorReport::sendErrorReportServer(const nlohmann::json& request) {
  if (options_->trace) options_->trace("Start of sendErrorReport: In SchedulerController");
  // Tells two cases apart: a missing key counts as an empty text and is accepted, while a value of
  // another type, or a request that is not an object, gives nullopt and refuses the whole request.
  const auto field = [&](const char* key) -> std::optional<std::string> {
    if (!request.is_object()) return std::nullopt;
    const auto it = request.find(key);
    if (it == request.end()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  const auto user = field("userName"), email = field("email"), phone = field("cno"), ticket = field("tno"),
             message = field("msg");
  if (!user || !email || !phone || !ticket || !message) {
    if (options_->trace) options_->trace("Error report request refused: not a dictionary of texts");
    return;
  }
  // Without the isSignedInAccount callback every console request is refused, since there is
  // nothing to check the name against.
  if (user->empty() || !options_->isSignedInAccount || !options_->isSignedInAccount(*user)) {
    if (options_->trace) options_->trace("Error report request refused: not the signed-in account");
    return;
  }
  if (!DKUtility::isEmailID(*email)) return;
  start({*user, *email, *phone, *ticket, *message}, Source::kConsole);
}

std::string ErrorReport::lookUpPublicAddressOf(const Options& o) {
  // The presence of the login details file stands for a sign-in; its content is not read here.
  struct stat info {};
  if (::stat(o.loginDetailsPath.c_str(), &info) != 0) return {};
  // An absent gate counts as open, here and in start.
  if (o.proxyGate && !o.proxyGate()) return {};
  HttpRequest request;
  request.url = "https://" + o.host + kAddressPath;
  request.setHeader("User-Agent", o.userAgent);
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  request.timeout = std::chrono::seconds(60);
  URLConnection connection;
  connection.checkForRetry(false);
  if (const auto credentials = proxyCredentials(o)) connection.setUserName(credentials->first, credentials->second);
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (!result.ok()) {
    if (o.remoteTrace)
      o.remoteTrace(platform::format("Error in gettting pulic IP with  error  :%ld",
                                            static_cast<long>(result.error->code)));
    return {};
  }
  // Missing data and unparsable text both become a null value, which fails the object test below
  // and gives an empty address.
  const auto reply = BoundedJson::value(result.data.value_or("")).value_or(nlohmann::json());
  if (!reply.is_object()) return {};
  const auto it = reply.find("remoteIp");
  return it != reply.end() && it->is_string() ? plainAddress(it->get<std::string>()) : std::string();
}

std::optional<std::pair<std::string, std::string>> ErrorReport::proxyCredentials(const Options& o) {
  const ProxySettings proxy = ProxySettings::load(o.proxySettingsPath);
  if (!proxy.hasCredentials()) return std::nullopt;
  return std::make_pair(proxy.userName, proxy.password);
}

// Reads a window from the file's end that is large enough for the requested count, repairs it to
// valid UTF-8, then walks back from the end to find the exact cut.
std::string ErrorReport::logTail(const std::string& path, std::size_t characters) {
  if (path.empty()) return {};
  const platform::SecureFile::Fd fd = platform::SecureFile::openForReading(path);
  struct stat info {};
  // The check is made on the open descriptor, so it describes the very file that is read even if
  // the path is replaced meanwhile.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  // A UTF-16 unit takes at most three bytes of UTF-8.
  const auto size = static_cast<std::size_t>(info.st_size);
  // A four-byte sequence counts as two units, so three bytes per unit is the upper bound. The
  // default 13312 gives 39936 bytes: a log of 100000 bytes is read from offset 60064, and a
  // smaller one than the window from 0.
  const std::size_t want = characters * 3;
  const std::size_t start = size > want ? size - want : 0;
  std::string bytes(size - start, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(start + done));
    // The file can shrink after its size was taken, and a read can fail; what arrived so far is
    // kept, and the resize drops the unread rest.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes.resize(done);
  // A window that starts inside the file may open in the middle of a character. Up to three
  // leading continuation bytes are dropped, since their lead byte lies before the window and they
  // would otherwise turn into U+FFFD.
  if (start > 0) {
    std::size_t first = 0;
    while (first < bytes.size() && first < 3 && (static_cast<unsigned char>(bytes[first]) & 0xC0) == 0x80) ++first;
    bytes.erase(0, first);
  }
  // Must come before the walk below, which steps over continuation bytes to a lead and takes the
  // distance as the character's length.
  const std::string text = validUtf8(bytes);
  // Whole characters from the end while they fit.
  std::size_t units = 0, cut = text.size();
  while (cut > 0) {
    std::size_t lead = cut - 1;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    // Four bytes of UTF-8 are a surrogate pair in UTF-16, hence two units. With a limit of 2, a
    // four-byte character followed by "b" yields just "b": 1 + 2 would exceed the limit, and a
    // character is not split.
    const std::size_t weight = (cut - lead) == 4 ? 2 : 1;
    if (units + weight > characters) break;
    units += weight;
    cut = lead;
  }
  return text.substr(cut);
}

// Covers the account's and the proxy's secrets in the finished text, first as they stand and then
// in their percent-escaped form, and lastly redacts URLs.
std::string ErrorReport::scrub(const Options& o, std::string text, const std::string& account) {
  std::vector<std::string> secrets = o.secrets ? o.secrets(account) : std::vector<std::string>{};
  const ProxySettings proxy = ProxySettings::load(o.proxySettingsPath);
  if (!proxy.password.empty()) secrets.push_back(proxy.password);
  // The longest first, so a secret inside another is not left half covered.
  std::sort(secrets.begin(), secrets.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  // With "abc" and "abcdef" both listed, the shorter one first would turn "abcdef" into
  // "********def". An empty secret is passed over by replaceAll.
  for (const std::string& secret : secrets) {
    replaceAll(text, secret, "********");
    // The report carries percent-escaped copies of some fields.
    const std::string escaped = stringByAddingRFC3875PercentEscapesUsingEncodingForKey(secret);
    if (escaped != secret) replaceAll(text, escaped, "********");
  }
  return redactUrlsInText(text);
}

// Builds the text top down: machine facts, proxy use, account, quota, contact fields, message,
// logs, release date. The source changes several parts: the form's report uses formatted sizes and
// an escaped address, the console's uses plain MB and the address as given.
std::string ErrorReport::reportTextOf(const Options& o, const Request& request, Source source,
                                      const std::string& publicAddress) {
  const Facts& facts = o.facts;
  const bool form = source == Source::kForm;
  std::string text = platform::format("<<< USER FEEDBACK FROM %@ version %@ >>>\n", upper(facts.productName), facts.version);
  text += platform::format("User's Operating System: %@ \n", facts.osName);
  text += platform::format("OS Version: %@\n", facts.osVersion);
  text += platform::format("Computer Name: %@\n", facts.computerName);
  text += platform::format("System Architecture: %@\n", facts.architecture);
  text += platform::format("Gateway IP: %@\n", publicAddress);
  const auto proxy = ProxySettings::readFile(o.proxySettingsPath);
  const bool viaProxy = proxy && ProxySettings::load(o.proxySettingsPath).usesProxy();
  text += platform::format("Does the user connect through a proxy server? %@\n",
                           std::string(viaProxy ? "Connected via Proxy server" : "Direct (No Proxy Server)"));

  std::string user = stringByAddingRFC3875PercentEscapesUsingEncodingForKey(request.userName);
  const bool dedup = o.isDedup && o.isDedup(request.userName);
  const bool zts = o.isZTS && o.isZTS(request.userName);
  // "[D]" is set for both sources and takes precedence; "[L]" is for the form alone, when the
  // account is neither dedup nor ZTS. A console report on an account that is not dedup gets no
  // tag.
  if (dedup) user += "[D]";
  else if (form && !zts) user += "[L]";
  text += platform::format("%@ Username: %@ \n", facts.productName, user);

  // The account's details file, for a name that may name a folder.
  if (isValidAccountName(request.userName)) {
    const std::string detailsPath = platform::format(o.userDetailsFormat, request.userName);
    if (const auto details = platform::PropertyList::readDictionary(detailsPath)) {
      const double total = megabytes(*details, "TOTALQUOTASIZE").value_or(0);
      // A negative used figure is raised to 0, because converting a negative double to an unsigned
      // integer is undefined.
      const double used = std::max(0.0, megabytes(*details, "USEDQUOTASIZE").value_or(0));
      const auto login = platform::PropertyList::readDictionary(o.loginDetailsPath);
      const bool unlimited = login && textOf(*login, "AccountPlanType") == "Unlimited";
      const auto bytes = [](double mb) { return static_cast<std::uint64_t>(mb * 1048576.0); };
      if (unlimited) text += "Total Quota: Unlimited\n";
      else if (form) text += platform::format("User's Quota: %@\n", DKUtility::quotaUsedFormatedSizeAsString(bytes(total)));
      else text += platform::format("User's Quota: %0.0lf MB\n", total);
      if (form) text += platform::format("User's Used Space: %@\n", DKUtility::quotaUsedFormatedSizeAsString(bytes(used)));
      else text += platform::format("User's Used Space: %0.0lf MB\n", used);
    }
  }
  const std::string email = form ? stringByAddingRFC3875PercentEscapesUsingEncodingForKey(request.email) : request.email;
  text += platform::format("User's e-mail address: (%@) \n", email);
  text += platform::format("User's Contact Phone Number: (%@) \n", request.phone);
  text += platform::format("TroubleTicketNumber(if any) : (%@) \n", request.ticket);
  text += "\nUser 's technical issues/comments/suggestions:\n\n" + request.message + "\n";
  // For the console, i = 0 picks log 1 and i = 1 picks log 0; from 2 on the order is the same as
  // the form's, so each log still appears once.
  for (std::size_t i = 0; i < o.logs.size(); ++i) {
    // The console's report begins with the enumeration trace.
    const std::size_t log = form || i > 1 ? i : 1 - i;
    text += std::string(kLogHeaders[log]) + "\n" + logTail(o.logs[log]) + "\n\n";
  }
  text += platform::format("Release Date : %@", facts.releaseDate) + "\n" + std::string(96, '*') + "\n";
  // Scrubbing runs last and over the whole text, so the user's message and the log tails are
  // covered along with the fixed lines.
  return scrub(o, std::move(text), request.userName);
}

std::string ErrorReport::postBodyOf(const Options& o, const Request& request, Source source,
                                    const std::string& publicAddress) {
  const std::string product = o.facts.productName;
  // With ticket "123" the subject ends in "[#123]"; without one the bracket is left out
  // altogether.
  const std::string subject = request.ticket.empty()
                                  ? platform::format("%@ Linux error report", product)
                                  : platform::format("%@ Linux error report [#%@]", product, request.ticket);
  return app::ScriptController::formBody({{"EMAIL", o.supportAddress},
                                     {"SUBJECT", subject},
                                     {"CONTENT", reportTextOf(o, request, source, publicAddress)},
                                     {"user_email", request.email}});
}

// Runs in three stages: registration on the main thread, file and network work in the background,
// then the post from the main queue.
void ErrorReport::start(Request request, Source source) {
  auto pending = std::make_shared<Pending>();
  pending->showResult = source == Source::kForm;
  // Registered before any work begins, so the destructor can find the report and stop its
  // connection.
  pending_.push_back(pending);
  std::weak_ptr<bool> alive = alive_;
  const auto onMain = options_->main;
  // The report's text reads files and the lookup waits on the network: both off the main thread, on the
  // shared options alone. The main queue's block goes on only while this object lives (alive is this
  // object's, and both run on the main thread).
  auto work = [this, alive, onMain, options = options_, pending, request = std::move(request), source] {
    // The lookup comes first because its result is part of the text. On a refusing gate it returns
    // empty, and then neither the body nor the credentials are prepared.
    const std::string address = lookUpPublicAddressOf(*options);
    const bool gate = !options->proxyGate || options->proxyGate();
    std::string body = gate ? postBodyOf(*options, request, source, address) : std::string();
    const auto credentials = gate ? proxyCredentials(*options) : std::nullopt;
    onMain([this, alive, pending, gate, source, body = std::move(body), credentials] {
      if (!alive.lock()) return;
      // The user can edit the form while the background work runs, so its address is checked
      // again. If it is no longer valid, the report is dropped without an alert and the form stays
      // open.
      if (source == Source::kForm && !DKUtility::isEmailID(view_.email())) {
        view_.setSpinning(false);
        std::erase(pending_, pending);
        return;
      }
      if (!gate) {
        if (options_->trace)
          options_->trace(source == Source::kForm
                             ? "Proxy failure:Send error report failed in schedular controller"
                             : "Proxy failure:Send error report to server failed in schedular controller");
        // A refusing gate is shown for the console's request too.
        pending->showResult = true;
        // No connection exists yet on this path, so the record can be erased at once instead of on
        // a later turn.
        finished(false, true);
        std::erase(pending_, pending);
        return;
      }
      HttpRequest post;
      post.method = "POST";
      post.url = "https://" + options_->host + kReportPath;
      post.setHeader("Content-Type", "application/x-www-form-urlencoded");
      post.setHeader("User-Agent", options_->userAgent);
      post.body = body;
      pending->connection = ScriptURLConnection::initWithUrlRequest(std::move(post));
      if (credentials) pending->connection->setUserName(credentials->first, credentials->second);
      // The callbacks touch the view and pending_, which belong to the main thread, so the
      // connection is told to deliver them there.
      pending->connection->setCallbackExecutor(options_->main);
      pending->connection->setDelegate(pending);
      // The record owns this function, so a strong pointer to the record here would form a cycle
      // and keep both alive. The captured weak one is locked for the length of the call.
      pending->done = [this, alive, weak = std::weak_ptr<Pending>(pending)](bool sent) {
        if (!alive.lock()) return;
        const auto report = weak.lock();
        if (!report) return;
        finished(sent, report->showResult);
        // The connection goes on the next turn, once its callback has returned.
        options_->main([this, alive, report] {
          if (alive.lock()) std::erase(pending_, report);
        });
      };
      // Started last, once the executor, the delegate and done are all in place for the answer.
      pending->connection->startLoading();
    });
  };
  options_->background(std::move(work));
}

void ErrorReport::finished(bool sent, bool showResult) {
  // A report without a visible result leaves the form as it is, including a spinner that another
  // report may have turned on.
  if (!showResult) return;
  view_.setSpinning(false);
  if (options_->alert) options_->alert(sent ? kSent : kNotSent);
  // The form closes after a failure as well as a success, following the alert that tells which it
  // was.
  view_.close();
}

}  // namespace velmor::monitor
