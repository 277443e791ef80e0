#include "app/remote/UtilityOutput.h"

#include "common/apphelpers/DKBackupProgressLogger.h"

namespace velmor::app::UtilityOutput {

std::string traced(std::string_view text) {
  if (text.size() <= kTracedErrorBytes) return std::string(text);
  std::size_t cut = kTracedErrorBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t lineFeed = text.find('\n'); lineFeed != std::string_view::npos; lineFeed = text.find('\n', start)) {
    out.emplace_back(text.substr(start, lineFeed - start));
    start = lineFeed + 1;
  }
  out.emplace_back(text.substr(start));
  return out;
}

void trace(std::string_view line) { DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true); }

}  // namespace velmor::app::UtilityOutput
