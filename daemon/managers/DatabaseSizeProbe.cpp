#include "daemon/managers/DatabaseSizeProbe.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "common/foundation/DKSYNCParser.h"
#include "common/apphelpers/DKSYNCParserDictionaryData.h"
#include "common/foundation/ClientLogText.h"
#include "platform/Format.h"
#include "platform/PropertyList.h"

namespace velmor::daemon {

namespace detail_size_probe {

// The column option of the probe's answer lines (they are attribute lines; the columns do not matter).
constexpr int kProbeColumns = 5;
// How much of the utility's answer a trace line shows.
constexpr std::size_t kTracedBytes = 2048;

// A decimal number as the utility prints it; anything else counts as 0.
double numberOf(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  double value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : 0;
}

std::string lowerAscii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace detail_size_probe

std::vector<std::string> DatabaseSizeProbe::arguments(const Input& input) {
  return {input.executable,
          "--db-type2",
          platform::format("--password-file=%@", input.passwordFile),
          platform::format("--pvt-key=%@", input.keyFile),
          "--encode",
          input.port,
          input.proxy,
          platform::format("%@@%@::home/", detail_size_probe::lowerAscii(input.userName), input.server)};
}

bool DatabaseSizeProbe::isDBSizeMoreThanThresholdValue(double size, const std::string& thresholdFile) {
  const platform::PlistFile file = platform::PropertyList::load(thresholdFile);
  if (!file.value) return false;
  const platform::PlistValue* threshold = file.value->find("defaultDBSize");
  if (threshold == nullptr || !(threshold->isInteger() || threshold->isReal() || threshold->isString()))
    return false;
  return size > threshold->doubleValue(0);
}

bool DatabaseSizeProbe::isDBSizeMoreThanThresholdForZTSUser(const Input& input) {
  using namespace detail_size_probe;
  auto command = std::make_shared<VDCommandExcecuter>();
  const std::vector<std::string> list = arguments(input);
  command->setCommandString(list.front());
  command->setCommandArguments(std::vector<std::string>(list.begin() + 1, list.end()));
  command->setEnvironment(input.proxyEnvironment);
  command->setUser(input.runAsUser);
  {
    std::lock_guard lock(mutex_);
    if (terminated_) return false;
    running_ = command;
  }
  std::optional<std::string> error;
  pid_t pid = 0;
  const std::optional<std::string> output = command->excecute(error, pid);
  {
    std::lock_guard lock(mutex_);
    running_.reset();
    if (terminated_) return false;
  }

  if (error) {
    trace_(platform::format("Error while fetching DB type %@, considering old db",
                            ClientLogText::quoted(*error, kTracedBytes)));
    return false;
  }
  if (!output || output->empty()) return false;
  trace_(platform::format("----- CLU  resiult: %@", ClientLogText::quoted(*output, kTracedBytes)));

  bool above = false;
  std::string_view rest = *output;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    DKSYNCParserDictionaryData record;
    if (DKSYNCParser::ParseLineStr(line, record, kProbeColumns) != DKSYNCParser::kParsed) continue;
    const auto message = record.dataDictionary().find("message");
    if (message == record.dataDictionary().end() || message->second != "SUCCESS") continue;
    const auto size = record.dataDictionary().find("size");
    above = isDBSizeMoreThanThresholdValue(size == record.dataDictionary().end() ? 0 : numberOf(size->second),
                                           input.thresholdFile);
  }
  return above;
}

void DatabaseSizeProbe::terminate() {
  std::lock_guard lock(mutex_);
  terminated_ = true;
  if (running_) running_->terminate();
}

}  // namespace velmor::daemon
