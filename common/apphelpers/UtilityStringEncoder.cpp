#include "common/apphelpers/UtilityStringEncoder.h"

#include <filesystem>

#include "common/foundation/urlEncode.h"
#include "common/logging/UtilitySecretFiles.h"
#include "platform/Process.h"
#include "platform/SecureFile.h"

namespace velmor::app {

UtilityStringEncoder::UtilityStringEncoder(Options options) : options_(std::move(options)) {}

void UtilityStringEncoder::trace(const std::string& line) const {
  if (options_.trace) options_.trace(line);
}

std::string UtilityStringEncoder::encode(const std::string& text, bool cluForm) const {
  if (options_.executable.empty() || options_.workFolder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(options_.workFolder, ec);
  UtilitySecretFiles files(options_.workFolder);
  std::string error;
  // The out file's place is known once the folder exists: it is made with the first file.
  const auto placeholder = files.write("out", "", error);
  if (!placeholder) {
    trace("could not prepare the string encoding: " + error);
    return {};
  }
  const std::string escaped =
      cluForm ? urlEncode::encodePerRequirementForCLUEncoding(text) : urlEncode::encodePerRequirement(text);
  const auto command = files.write(
      "cmd", "--string-encode=" + options_.encodePrefix + escaped + "\n--out-file=" + *placeholder, error);
  if (!command) {
    trace("could not prepare the string encoding: " + error);
    return {};
  }
  platform::Process utility(options_.executable, {"--utf8-cmd=" + *command});
  utility.setInheritEnvironment(true);
  utility.setTimeout(options_.timeout);
  const platform::ProcessResult result = utility.run();
  if (!result.succeeded()) {
    trace(result.timedOut ? "the string encoding did not end in time" : "the string encoding failed");
    return {};
  }
  return platform::SecureFile::readAll(*placeholder, platform::SecureFile::kListFileBytes).value_or("");
}

}  // namespace velmor::app
