// Checks of names that come from outside (clients, login details, requests) before they become parts of
// paths or keys. Stateless; safe to call from any thread.
#pragma once

#include <string_view>

namespace velmor {

// The keychain item that holds an account's password: this service, the account name as the item's account.
inline constexpr const char* kAccountPasswordService = "Velmor Account";

// Account and profile names: ^[A-Za-z0-9._@+-]{1,128}$, and neither "." nor "..".
bool isValidAccountName(std::string_view name);

// One of the login-details files' own fields ("Password", "UserAtServer", "serverName" …, in any case).
// Those files also hold an entry named after the account and after each of its hosts; a name that is one
// of the fields never gets such an entry, so it cannot overwrite the field.
bool isLoginDetailsKey(std::string_view name);

// One plain path component: not empty, no "/" and no NUL, neither "." nor "..". Any other byte is allowed
// (computer folder names carry blanks and non-ASCII letters).
bool isSinglePathComponent(std::string_view name);

// The parts of a proxy as they go into a program's proxy option ("user:@host:port"), so none shifts
// another's fields. A host: 1 to 255 bytes, no "@", "/", blank or control character. A port: decimal
// digits in 1-65535. A user name: 1 to 255 bytes, no ":" and no control character.
bool isProxyHost(std::string_view host);
bool isProxyPort(std::string_view port);
bool isProxyUserName(std::string_view name);

}  // namespace velmor
