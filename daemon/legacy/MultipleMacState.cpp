/*
 * Works out from a server's root listing whether an account keeps one folder per computer, stores
 * that decision, and builds the request that fetches the listing. The three steps share no state:
 * the caller sends the request, passes the answer to the decision and hands the result on to be
 * recorded.
 */
#include "daemon/legacy/MultipleMacState.h"

#include "common/foundation/AccountNames.h"
#include "common/foundation/DKUtilityListings.h"
#include "daemon/console/ServerDeletionForms.h"
#include "daemon/engine/ConfiguredPath.h"
#include "platform/LockedPlist.h"

namespace velmor::daemon {

namespace multiple_mac_detail {

// A host, or host:port, of letters, digits, dots and hyphens: nothing that could change the address.
bool isWebServer(std::string_view server) {
  if (server.empty() || server.size() > 260 || server.front() == '.' || server.front() == '-') return false;
  // Without a colon this is npos, which no index exceeds, so every character is held to the host
  // rules. After a colon only digits pass, which also turns away a second colon.
  const std::size_t colon = server.find(':');
  for (std::size_t i = 0; i < server.size(); ++i) {
    const char c = server[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (i > colon) {
      if (c < '0' || c > '9') return false;
    } else if (!alnum && c != '.' && c != '-' && i != colon) {
      return false;
    }
  }
  // A colon must be followed by at least one digit: "host:" fails and "host:443" passes.
  return colon == std::string_view::npos || colon + 1 < server.size();
}

}  // namespace multiple_mac_detail

MultipleMacState::Decision MultipleMacState::decide(std::string_view answer, std::string_view folderName) {
  // Stays true when a long answer yields no entries, so a listing that cannot be parsed counts as
  // an empty root.
  bool empty = true;
  bool machineFolder = false;
  // The named answers are all shorter than the limit, the longest having 16 characters, so they
  // matter only if the limit is lowered.
  if (answer.size() > 20 && answer != "\n" && answer != "Invalid path." && answer != "Invalid account.") {
    for (const auto& entry : DKUtility::collectServerFiles(answer)) {
      empty = false;
      if (entry.filePath.ends_with("_MAC")) machineFolder = true;
    }
  }
  if (empty || machineFolder) return {"1", std::string(folderName)};
  return {"2", "/"};
}

bool MultipleMacState::record(std::string_view account, const Decision& decision) {
  if (!velmor::isValidAccountName(account)) return false;
  const auto path = ConfiguredPath::forKey("MultiplePCStateFilePath");
  if (!path) return false;
  platform::LockedPlist::Options options;
  options.mode = 0644;
  options.sharedGroup = false;
  // With "2" a missing file is not created.
  options.createWhenMissing = decision.enable == "1";
  return platform::LockedPlist::update(
      *path,
      [&](platform::PlistDict& root) {
        platform::PlistDict entry;
        // Starting from the stored entry keeps its other keys. A folder name recorded earlier
        // therefore remains when the decision changes to "2".
        if (const auto it = root.find(std::string(account)); it != root.end() && it->second.asDict())
          entry = *it->second.asDict();
        entry["EnableMultipleMacBackupKey"] = platform::PlistValue(decision.enable);
        if (decision.enable == "1") entry["MultipleMacFolderName"] = platform::PlistValue(decision.destination);
        root[std::string(account)] = platform::PlistValue(std::move(entry));
      },
      options);
}

std::optional<HttpRequest> MultipleMacState::listingRequest(std::string_view webServer, std::string_view userName,
                                                            std::string_view password, std::string_view remotePath) {
  if (!multiple_mac_detail::isWebServer(webServer)) return std::nullopt;
  std::string path;
  // Done before the escaping, which would otherwise see the plus itself: "a+b" is sent as
  // "aplus_encode_macb". Only the path is treated this way, not the user name or password.
  for (const char c : remotePath) path += c == '+' ? std::string("plus_encode_mac") : std::string(1, c);
  using F = ServerDeletionForms;
  HttpRequest request;
  request.method = "GET";
  request.url = "https://" + std::string(webServer) + "/cgi-bin/list_files_mac_new.cgi?user=" +
                F::formValue(userName) + "&passwd=" + F::formValue(password) + "&path=" + F::formValue(path);
  request.timeout = std::chrono::seconds(900);
  return request;
}

}  // namespace velmor::daemon
