#include "daemon/console/ServerDeletionForms.h"

#include <chrono>

#include "common/foundation/DKUtilityFormats.h"

namespace velmor::daemon {

namespace deletionformsdetail {

std::string substitute(std::string_view path) {
  std::string out;
  for (const char c : path) {
    if (c == '+')
      out += "plus_encode_mac";
    else if (c == '&')
      out += "and_encode_mac";
    else
      out += c;
  }
  return out;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

}  // namespace deletionformsdetail

std::string ServerDeletionForms::formValue(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

bool ServerDeletionForms::canDeleteFile(std::string_view path) {
  if (path.find(';') != std::string_view::npos || path.find('=') != std::string_view::npos) return false;
  for (const char* bad : {"", ".", "..", "./", "././", "./."})
    if (path == bad) return false;
  return true;
}

std::string ServerDeletionForms::scriptUrl(std::string_view server, bool w2) {
  return "https://" + std::string(server) +
         (w2 ? "/cgi-bin/delete_mac_1206.cgi" : "/cgi-bin/delete_mac_long_1206.cgi");
}

std::optional<std::vector<HttpRequest>> ServerDeletionForms::requestsFor(std::string_view account,
                                                                         std::string_view password,
                                                                         std::string_view server, bool w2,
                                                                         const std::vector<std::string>& paths,
                                                                         std::size_t limit) {
  const std::string url = scriptUrl(server, w2);
  const std::string head = "user=" + formValue(account) + "&password=" + formValue(password);
  // Without room for a path no request would ever take one, and the walk below would not move on.
  if (url.size() + 1 + head.size() >= limit) return std::nullopt;
  std::vector<HttpRequest> requests;
  std::size_t next = 0;
  while (next < paths.size()) {
    std::string body = head;
    std::size_t count = 0;
    while (next < paths.size() && count < kPathsPerRequest && url.size() + 1 + body.size() < limit) {
      const std::string path = deletionformsdetail::substitute(paths[next]);
      if (!canDeleteFile(path)) {
        ++next;
        continue;
      }
      const std::string piece = "&path" + std::to_string(count + 1) + "=" + formValue(path);
      if (url.size() + 1 + body.size() + piece.size() >= limit && count > 0) break;
      // Also a path that does not fit even alone: it goes by itself so the walk moves on.
      body += piece;
      ++count;
      ++next;
    }
    if (count == 0) continue;
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = std::move(body);
    request.timeout = std::chrono::seconds(900);
    requests.push_back(std::move(request));
  }
  return requests;
}

std::string ServerDeletionForms::deleteList(const std::vector<std::string>& paths) {
  return joinedList(withThumbnailNames(paths));
}

std::vector<std::string> ServerDeletionForms::withThumbnailNames(const std::vector<std::string>& paths) {
  std::vector<std::string> names(paths.begin(), paths.end());
  static const std::vector<std::string> kImages = {"tif", "tiff", "bmp", "dib",  "rle", "gif",
                                                   "jpg", "jpeg", "jpe", "jfif", "png"};
  for (const std::string& path : paths) {
    if (!DKUtility::isSupportedImageFile(path, std::optional(kImages))) continue;
    names.push_back(path + "_THINT");
    names.push_back(path + "_THSML");
  }
  return names;
}

std::string ServerDeletionForms::joinedList(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += '\n';
    text += names[i];
  }
  return text;
}

ServerDeletionForms::ScriptReplies ServerDeletionForms::readScriptReplies(std::string_view replies) {
  ScriptReplies out;
  for (const std::string_view line : deletionformsdetail::lines(replies)) {
    if (line == "Invalid path.") {
      out.refused = true;
      continue;
    }
    if (line.substr(0, 6) != "unlink" || line.size() <= 7) continue;
    std::string_view path = line.substr(7);
    if (const std::size_t twice = path.find("//"); twice != std::string_view::npos) path = path.substr(twice);
    if (!path.empty()) out.deleted.emplace_back(path);
  }
  return out;
}

std::vector<std::string> ServerDeletionForms::alreadyGone(std::string_view errorText) {
  std::vector<std::string> out;
  for (const std::string_view line : deletionformsdetail::lines(errorText)) {
    if (line.substr(0, 7) != "IOERROR") continue;
    const std::size_t reason = line.find("Reason:");
    if (reason == std::string_view::npos) continue;
    if (deletionformsdetail::trim(line.substr(reason + 7)).substr(0, 25) != "No such file or directory")
      continue;
    const std::string_view before = line.substr(0, reason);
    const std::size_t open = before.find('[');
    const std::size_t close = before.rfind(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) continue;
    out.emplace_back(before.substr(open + 1, close - open - 1));
  }
  return out;
}

}  // namespace velmor::daemon
