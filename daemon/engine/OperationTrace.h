// One line of an operation in the interactive trace: "[<operation name>] <text> ". Safe from any thread.
#pragma once

#include <string_view>

namespace velmor::daemon {

void writeOperationTrace(std::string_view operationName, std::string_view text, bool flush = false);

}  // namespace velmor::daemon
