#include "app/remote/UtilityCommand.h"

namespace velmor::app::UtilityCommand {

std::unique_ptr<UtilityArguments> start(VDCommandExcecuter& runner, const std::string& executable,
                                        const std::optional<std::string>& proxySettingsFile,
                                        std::weak_ptr<VDCommandDelegate> delegate, ExecuterType mode,
                                        const ArgumentsOf& arguments, std::string& error) {
  auto blocks = UtilityArguments::forSignedInAccount(proxySettingsFile, error);
  if (!blocks) return nullptr;
  runner.setCommandString(executable);
  runner.setCommandArguments(arguments(*blocks));
  runner.setEnvironment(blocks->environment());
  runner.setDelegate(std::move(delegate));
  if (!runner.performAsynchronousExecutionFor(mode, std::nullopt)) {
    error = runner.startError();
    return nullptr;
  }
  return blocks;
}

bool endedBadly(const VDCommandExcecuter& runner) {
  const auto& result = runner.lastResult();
  return result.terminationSignal != 0 || result.exitStatus != 0;
}

}  // namespace velmor::app::UtilityCommand
