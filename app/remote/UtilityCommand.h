// Starts one asynchronous storage-utility run of a remote-operation controller: the argument blocks of the
// signed-in account (the proxy settings file read now, the secret files made now), the controller's
// arguments built from them, the proxy's environment entries and the controller as the runner's delegate.
// The caller keeps the returned blocks until the run has ended (their files go with them). Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/UtilityArguments.h"
#include "common/apphelpers/VDCommandExcecuter.h"

namespace velmor::app::UtilityCommand {

using ArgumentsOf = std::function<std::vector<std::string>(const UtilityArguments& blocks)>;

// nullptr (error set) when the blocks cannot be made or the executable cannot be started; the delegate then
// hears nothing from the runner.
std::unique_ptr<UtilityArguments> start(VDCommandExcecuter& runner, const std::string& executable,
                                        const std::optional<std::string>& proxySettingsFile,
                                        std::weak_ptr<VDCommandDelegate> delegate, ExecuterType mode,
                                        const ArgumentsOf& arguments, std::string& error);

// The run ended as a failure the texts may not show: killed, or a non-zero exit status.
bool endedBadly(const VDCommandExcecuter& runner);

}  // namespace velmor::app::UtilityCommand
