/*
 * Works out when the notice feed is due, builds its request and turns the reply into a notice. The
 * last poll's date feeds waitBeforePoll(), and a reply goes through entriesOf() to noticeOf(),
 * which gets its pictures through a fetch function such as fetchPicture(). Addresses found in the
 * reply must pass isServiceAddress() before they are fetched or kept. No state is held between
 * calls, so a failure shows only in what is returned: nullopt, false, an empty list or a null
 * image.
 */
#include "monitor/quota/NoticePoll.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <QUrl>

#include "common/apphelpers/DunmeerEventsXMLParser.h"
#include "common/apphelpers/ScriptController.h"
#include "common/http/CurlTransfer.h"
#include "common/http/ProxySettings.h"
#include "monitor/status/MonitorUserFiles.h"
#include "platform/PropertyList.h"

namespace velmor::monitor {
namespace notice_detail {

// Copies the items out of the parser's callback, which hands them over by reference; a second
// callback would replace the first one's items.
class Collector : public app::DunmeerEventsXMLParserDelegate {
 public:
  void parsedListingOutput(const std::vector<Attributes>& items) override { entries = items; }
  std::vector<Attributes> entries;
};

}  // namespace notice_detail

std::optional<std::chrono::seconds> NoticePoll::waitBeforePoll(std::optional<TimePoint> lastPoll, TimePoint now) {
  if (!lastPoll) return std::nullopt;
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - *lastPoll);
  // Whole hours, truncated: a date in the future gives a negative count and waits too.
  if (elapsed.count() / 3600 >= 24) return std::nullopt;
  // At 23:59:59 after the last poll, elapsed is 86399, the hour count is 23 and the wait is 1
  // second. A last poll dated one hour ahead gives -3600 and so a wait of 90000 seconds, 25 hours.
  const auto rest = std::chrono::seconds(86400) - elapsed;
  return rest.count() > 0 ? rest : std::chrono::seconds(86400);
}

std::optional<NoticePoll::TimePoint> NoticePoll::readLastPoll(const std::string& path) {
  const auto value = path.empty() ? std::nullopt : platform::PropertyList::readFile(path);
  // A file that cannot be read and a value that is no date both end as nullopt, which
  // waitBeforePoll() takes as "poll now".
  if (!value || !value->asDate()) return std::nullopt;
  return value->asDate()->time;
}

bool NoticePoll::writeLastPoll(const std::string& path, TimePoint when) {
  if (path.empty()) return false;
  return MonitorUserFiles::write(path, platform::PropertyList::toXml(platform::PlistValue(platform::PlistDate{when})));
}

std::optional<HttpRequest> NoticePoll::request(const std::string& host, const std::string& account,
                                               const std::string& password, const HttpContext& context) {
  if (host.empty()) return std::nullopt;
  QUrl url;
  url.setScheme("https");
  url.setAuthority(QString::fromStdString(host));
  url.setPath("/cgi-bin/get_desktop_notification.cgi");
  HttpRequest request;
  request.method = "POST";
  request.url = url.toString(QUrl::FullyEncoded).toStdString();
  // The host is taken back out of the finished URL, so the check covers the address that will be
  // used, not the raw argument. It comes before the body is filled: no request carrying the
  // password is made for another host.
  if (!url.isValid() || !context.isPinnedHost(CurlTransfer::hostOf(request.url))) return std::nullopt;
  request.setHeader("User-Agent", context.userAgent);
  request.setHeader("Content-Type", "application/x-www-form-urlencoded");
  // The account's password travels in the body: the service's channel for this script.
  request.body = app::ScriptController::formBody({{"username", account}, {"password", password}});
  return request;
}

std::vector<NoticePoll::Entry> NoticePoll::entriesOf(const std::string& reply) {
  auto collector = std::make_shared<notice_detail::Collector>();
  app::DunmeerEventsXMLParser parser;
  parser.setDelegate(collector);
  parser.parseXMLFile(reply);
  return collector->entries;
}

bool NoticePoll::isServiceAddress(const std::string& address, const HttpContext& context) {
  // Strict mode rejects a malformed address instead of repairing it. A user part is refused
  // because text before an "@" can look like a host without being one.
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  return url.isValid() && url.scheme() == "https" && url.userInfo().isEmpty() &&
         context.isPinnedHost(CurlTransfer::hostOf(address));
}

std::optional<std::string> NoticePoll::fetchPicture(const std::string& address) {
  const HttpContext context = HttpContext::current();
  // Tested here as well as in noticeOf(), since this function can be called directly.
  if (!isServiceAddress(address, context)) return std::nullopt;
  HttpRequest request;
  request.url = address;
  request.timeout = kPictureTimeout;
  request.maxReplyBytes = kMaxPictureBytes;
  const ProxySettings proxy = ProxySettings::load(context.proxySettingsPath);
  std::optional<std::pair<std::string, std::string>> credentials;
  if (proxy.hasCredentials()) credentials = std::make_pair(proxy.userName, proxy.password);
  TransferOptions options = TransferOptions::forRequest(request, context, proxy, credentials);
  std::string bytes;
  bool tooLarge = false;
  // The two callbacks work through tooLarge: onData drops the chunk that would pass the limit and
  // sets the flag, and shouldCancel reports it to the transfer. With 1048000 bytes held, a chunk
  // of 1000 would make 1049000, above 1048576.
  options.shouldCancel = [&] { return tooLarge; };
  options.onData = [&](std::string_view chunk) {
    if (bytes.size() + chunk.size() > kMaxPictureBytes)
      tooLarge = true;
    else
      bytes.append(chunk);
  };
  const auto outcome = CurlTransfer::perform(request, options);
  // After an overrun bytes holds only the beginning of the picture, so it is thrown away whatever
  // the transfer reports.
  if (tooLarge || outcome.result.error) return std::nullopt;
  return bytes;
}

QImage NoticePoll::pictureOf(const std::string& bytes, const QSize& size) {
  QByteArray data = QByteArray::fromStdString(bytes);
  // The buffer reads from data without copying it, so data has to outlive both buffer and reader.
  QBuffer buffer(&data);
  QImageReader reader(&buffer);
  // A small file may still claim a huge picture: the reader refuses beyond this.
  reader.setAllocationLimit(64);
  QImage image = reader.read();
  if (image.isNull()) return {};
  // Stretches to exactly the given size; a picture of other proportions is distorted, not cropped.
  return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<NoticePoll::Notice> NoticePoll::noticeOf(
    const std::vector<Entry>& entries, const std::function<std::optional<std::string>(const std::string&)>& fetch,
    const HttpContext& context) {
  if (entries.size() <= 2) return std::nullopt;
  Notice notice;
  auto picture = [&](const std::string& address, const QSize& size) -> QImage {
    // A refused address gives a null image without calling fetch, and the notice goes on without
    // that picture.
    if (!isServiceAddress(address, context) || !fetch) return {};
    const auto bytes = fetch(address);
    return bytes ? pictureOf(*bytes, size) : QImage();
  };
  for (const Entry& entry : entries) {
    if (entry.empty()) continue;
    // The map sorts its keys, so this is the smallest key by character code, not the first in the
    // reply. An entry holding "desc" beside a smaller key is still found, as that test looks the
    // key up by name. When a kind occurs twice, the later entry wins.
    const auto& [key, text] = *entry.begin();
    if (key == "TITLE")
      notice.title = text;
    else if (entry.count("desc"))
      notice.desc = entry.at("desc");
    else if (key == "LHS_IMG")
      notice.leftImage = picture(text, {120, 182});
    else if (key == "Button_IMG")
      notice.buttonImage = picture(text, {298, 70});
    else if (key == "Button_LINK" && isServiceAddress(text, context))
      notice.buttonLink = text;
  }
  return notice;
}

}  // namespace velmor::monitor
