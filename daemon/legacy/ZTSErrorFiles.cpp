#include "daemon/legacy/ZTSErrorFiles.h"

#include "common/logging/DKBackupProgressLogger.h"
#include "daemon/engine/EngineTrace.h"
#include "daemon/legacy/ZTSOperationManager.h"
#include "platform/Format.h"

namespace velmor::daemon {

void ZTSErrorFiles::keep(std::string& kept, std::string_view raw, bool lineFeed) {
  if (const auto at = kept.find(raw); at != std::string::npos) kept.erase(at, raw.size());
  // A text longer than the limit keeps its end, the part the engine wrote last.
  const std::size_t extra = lineFeed ? 1 : 0;
  if (raw.size() + extra > kKeptTextLimit) raw = raw.substr(raw.size() + extra - kKeptTextLimit);
  const std::size_t total = kept.size() + raw.size() + extra;
  if (total > kKeptTextLimit) kept.erase(0, total - kKeptTextLimit);
  kept.append(raw);
  if (lineFeed) kept.push_back('\n');
}

void ZTSErrorFiles::parseErrorFileForEngine(int engine, std::string_view text, bool cancelled,
                                            const ZTSLiveErrors::Options& options) {
  if (text.empty()) return;
  const std::string_view trimmed = ZTSLiveErrors::trimLines(text);
  if (trimmed.empty()) return;
  EngineTrace::interactive(trimmed, true);
  if (!cancelled) {
    {
      std::lock_guard lock(m_.counters_);
      keep(options.online ? m_.engineErrorText_[engine - 1] : m_.engineErrorText_[0], text, options.online);
    }
    if (options.online)
      DKBackupProgressLogger::progressLogger().logDaemonTrace(platform::format(engine == 1 ? "Engine one encountered an error  - (%@)"
                                                       : "Engine two encountered an error  - (%@)",
                                           std::string(text)),
                                                                true);
  }
  EngineTrace::interactive("End of parseErrorFileforEngine  ", true);
}

}  // namespace velmor::daemon
