// The one rule for the account and profile names that clients send: before such a name selects a table
// entry or becomes part of a path, it must be a plain name. Stateless; safe from any thread.
#pragma once

#include <string_view>

namespace velmor {

class AccountName {
 public:
  // ^[A-Za-z0-9._@+-]{1,128}$, and neither "." nor "..".
  static bool isValid(std::string_view name);
};

}  // namespace velmor
