// The name of this computer's folder on the server, made from the computer's name: a trailing counter
// word such as "(2)" goes, twenty punctuation characters and every blank are removed, and the ends are
// trimmed to letters, marks and digits, then of symbols and of combining marks. Invalid UTF-8 bytes are
// dropped. Stateless; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace velmor {

std::string getRemoteFolderName(std::string_view computerName);

}  // namespace velmor
