// The error file of an older run's engine, read once when the engine's run ends: its text is traced and
// kept (one copy of a repeated text, moved to the end) as the text the run's engines have already told,
// so a retried engine repeating the same errors does not report them again. The live handler has already
// classified and counted the same text as it arrived, so nothing is counted here a second time. Online
// backups keep the text per engine; local-disk backups and restores keep one for both. Runs on the main loop.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "daemon/legacy/ZTSLiveErrors.h"

namespace velmor::daemon {

class ZTSOperationManager;

class ZTSErrorFiles {
 public:
  // Kept text per engine at most; the oldest text goes first.
  static constexpr std::size_t kKeptTextLimit = std::size_t{1} << 20;

  explicit ZTSErrorFiles(ZTSOperationManager& manager) : m_(manager) {}

  // The engine's run has ended with this error-file text (empty when the file was missing or unreadable).
  void parseErrorFileForEngine(int engine, std::string_view text, bool cancelled, const ZTSLiveErrors::Options& options);

  // Keeps raw at the end of kept: a copy already there is taken out first; then, within the limit, the
  // oldest text is dropped. A line feed follows raw when asked.
  static void keep(std::string& kept, std::string_view raw, bool lineFeed);

 private:
  ZTSOperationManager& m_;
};

}  // namespace velmor::daemon
