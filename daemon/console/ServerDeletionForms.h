// The texts a deletion of server files sends and reads: the delete-script requests (each form value
// encoded on its own, after the service's own substitutions for "+" and "&", so no value can add or alter
// a field), the storage utility's delete list with thumbnail names, and the readings of the replies that
// confirm what is gone. Stateless; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http/HttpRequest.h"

namespace velmor::daemon {

class ServerDeletionForms {
 public:
  static constexpr std::size_t kPathsPerRequest = 25;
  static constexpr std::size_t kRequestLimit = 8000;

  // Percent-encoding of everything but letters, digits and "-._~", byte by byte.
  static std::string formValue(std::string_view text);
  // A path the delete scripts may be sent.
  static bool canDeleteFile(std::string_view path);
  // The script on the account's web server: the short one for an account of the older web hosts (w2, see
  // AccountFacts::isW2Account), the long one for every other.
  static std::string scriptUrl(std::string_view server, bool w2);
  // POST requests of at most 25 paths whose URL, "?" and body stay below the limit; a path that cannot fit
  // even alone goes alone, so the walk always ends. Refused paths are left out and take no number; a
  // request that would carry no path is not made. nullopt when the URL with the account name and password
  // alone already reaches the limit: no request could carry a path.
  static std::optional<std::vector<HttpRequest>> requestsFor(std::string_view account, std::string_view password,
                                                             std::string_view server, bool w2,
                                                             const std::vector<std::string>& paths,
                                                             std::size_t limit = kRequestLimit);

  // The storage utility's delete list: the paths, then "_THINT" and "_THSML" names of every image among
  // them, joined by "\n" with no line end after the last.
  static std::string deleteList(const std::vector<std::string>& paths);
  // The paths, then the "_THINT" and "_THSML" names of every image among them.
  static std::vector<std::string> withThumbnailNames(const std::vector<std::string>& paths);
  // Names joined by "\n", with no line end after the last.
  static std::string joinedList(const std::vector<std::string>& names);

  struct ScriptReplies {
    std::vector<std::string> deleted;  // server paths the scripts report unlinked
    bool refused = false;              // a script answered "Invalid path."
  };
  // The replies of the delete scripts, one after the other: a line "unlink <path>" reports a deletion (a
  // path holding "//" is read from the first "//" on).
  static ScriptReplies readScriptReplies(std::string_view replies);
  // Paths of "IOERROR [...] Reason: No such file or directory" lines: already gone on the server.
  static std::vector<std::string> alreadyGone(std::string_view errorText);
};

}  // namespace velmor::daemon
