// The error file of an older run's engine, read once when the engine's run ends: its text is traced and
// kept (one copy of a repeated text, moved to the end) as the text the run's engines have already told,
// so a retried engine repeating the same errors does not report them again. The live handler has already
// classified and counted the same text as it arrived, so nothing is counted here a second time. Online
// backups keep the text per engine; local-disk backups and restores keep one for both. Runs on the main loop.
// At the run's end the kept text is read once more, line by line: the codes and classes it names, updates
// kept after a failed verification, the files whose reason the session log lacks, files too large for the
// destination's drive, and files that vanished, each taken out of the counts once in the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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

  // What one reading of the kept text at the run's end finds.
  struct EndOfRun {
    bool unauthorized = false;
    bool maintenance = false;
    // The code the last line naming one set; 0: none.
    std::int32_t errorCode = 0;
    // Lines telling of an update kept after a failed verification.
    std::int32_t verificationFailed = 0;
    struct Reason {
      std::string reason;
      // A line of a failed write named the file (a file too large for the destination's drive).
      bool writeError = false;
      bool operator==(const Reason&) const = default;
    };
    // Per file its reason; a later line naming the same file replaces it.
    std::map<std::string, Reason> reasons;
    // The files named once a failed write was seen, in their order.
    std::vector<std::string> writeModePaths;
  };
  static EndOfRun readEndOfRun(std::string_view text);

  // The run ends: the kept text is read (and emptied), its codes and classes set, the reasons the session
  // log lacks told, vanished files taken out of the counts, a dedup server account's failed files marked.
  void parseError(const ZTSLiveErrors::Options& options);

  // Keeps raw at the end of kept: a copy already there is taken out first; then, within the limit, the
  // oldest text is dropped. A line feed follows raw when asked.
  static void keep(std::string& kept, std::string_view raw, bool lineFeed);

 private:
  ZTSOperationManager& m_;
};

}  // namespace velmor::daemon
