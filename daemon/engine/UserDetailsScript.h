// One call of the account service's user-details script ("/cgi-bin/v1/user-details.cgi" on the service's
// web host): the account's name and password as a form over HTTPS, with the stored proxy credentials when
// the proxy asks for them; the answer is the attributes of the reply's first element that has any. The
// callers pass the proxy gate and check the host first. Stateless; blocks the calling thread for the call.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class UserDetailsScript {
 public:
  static constexpr const char* kPath = "/cgi-bin/v1/user-details.cgi";
  using Reply = std::map<std::string, std::string>;

  // The reply; nullopt when none came (an error, an empty body), an empty one when it held no attributes.
  static std::optional<Reply> call(std::string_view host, std::string_view account, std::string_view password);
  // The service refused the name and password ("message" "FAILURE").
  static bool refuses(const Reply& reply);
};

}  // namespace velmor::daemon
