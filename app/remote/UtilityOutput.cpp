#include "app/remote/UtilityOutput.h"

#include <algorithm>
#include <filesystem>

#include "common/apphelpers/DKBackupProgressLogger.h"
#include "common/foundation/StringExtensions.h"
#include "platform/SecureFile.h"

namespace velmor::app::UtilityOutput {

std::string traced(std::string_view text) {
  if (text.size() <= kTracedErrorBytes) return std::string(text);
  std::size_t cut = kTracedErrorBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

std::vector<std::string> lines(std::string_view text) { return splitKeepingEmpty(text, '\n'); }

void readSpoolFiles(const std::string& folder, const std::function<bool()>& goOn,
                    const std::function<void(const std::vector<std::string>& lines)>& take) {
  if (folder.empty()) return;
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    files.push_back(it->path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    if (!goOn()) return;
    const auto text = platform::SecureFile::readAll(file.string(), platform::SecureFile::kListFileBytes);
    platform::SecureFile::remove(file.string());
    if (text) take(lines(*text));
  }
}

void trace(std::string_view line) { DKBackupProgressLogger::progressLogger().logAppInterfaceTrace(line, true); }

}  // namespace velmor::app::UtilityOutput
