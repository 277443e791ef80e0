#include "app/remote/RsyncFolderSizeController.h"

#include <algorithm>
#include <sstream>

#include "app/remote/OlderAccountScripts.h"
#include "common/foundation/User.h"

namespace velmor::app {

std::string RsyncFolderSizeController::scriptPath(const std::string& path, const std::string& loggedUserName,
                                                  const std::string& userName) {
  // The name is found as the person typed it, so the replacement comes before the encoding.
  if (path.rfind("/BackUp_nightly", 0) != 0 || loggedUserName.empty()) return OlderAccountScripts::encodedPath(path);
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string component = path.substr(start, end - start);
    if (component.find("BackUp_nightly.") != std::string::npos)
      for (std::size_t at = component.find(loggedUserName); at != std::string::npos;
           at = component.find(loggedUserName, at + userName.size()))
        component.replace(at, loggedUserName.size(), userName);
    out += component;
    if (end < path.size()) out += '/';
    start = end + 1;
  }
  return OlderAccountScripts::encodedPath(out);
}

void RsyncFolderSizeController::startFolderSizeCalculation() {
  if (!OlderAccountScripts::proxyGatePasses(kProxyFailure)) return fail(kProxyFailure);
  const User& user = User::sharedUser();
  auto request = OlderAccountScripts::formRequest(
      "https://" + OlderAccountScripts::scriptHost(false) + "/cgi-bin/compute_size_long.cgi",
      {{"user", user.loggedUserName()}, {"pass", user.loggedPassword()},
       {"path", scriptPath(mFilePath_, user.loggedUserName(), user.userName())}},
      "application/x-www-form-urlencoded");
  URLConnection connection;
  if (const auto credentials = OlderAccountScripts::proxyCredentials())
    connection.setUserName(credentials->first, credentials->second);
  const HttpResult result = connection.sendSynchronousRequest(request);
  if (result.error) return fail(result.error->description);
  std::istringstream words(result.data.value_or(""));
  std::string size, second;
  if (!(words >> size >> second)) return fail("Error");
  size.erase(std::remove(size.begin(), size.end(), '\n'), size.end());
  if (const auto owner = delegate_.lock())
    owner->FolderSizeCalculationDidFinishSuccessfully(*this, {{"fileSize", size}});
}

void RsyncFolderSizeController::fail(const std::string& error) {
  if (const auto owner = delegate_.lock()) owner->FolderSizeCalculationDidFailWithError(error, *this);
}

}  // namespace velmor::app
