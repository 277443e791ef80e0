// One run of the stand-in: its arguments, script, record, output and error sinks, and the cancel and
// throttle files it steers by. Commands (Commands.h) use it to report each file. One thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "CallRecord.h"
#include "OutputWriter.h"
#include "ProgressLine.h"
#include "Script.h"
#include "ServerStore.h"

namespace standin {

class Run {
 public:
  Run(Arguments args, ServerStore store, Script script, const CallRecord& record, OutputWriter& output);

  const Arguments& args() const { return args_; }
  const ServerStore& store() const { return store_; }
  const Script& script() const { return script_; }
  const CallRecord& record() const { return record_; }
  OutputWriter& output() { return output_; }

  // One message a line to the error file (--e=, or --errlog-from=), else to standard error.
  void error(const std::string& text) const;
  // The utility's report of a listed path it could not read: "IOERROR [<path>], : <reason>".
  void ioError(const std::string& listed, int errorNumber) const;
  // "skipping non-regular file "<path>"" in the output.
  void skipNonRegular(const std::string& listed);
  // The bytes of the file `from` that a listed path names, with its modification time in *modified; nothing
  // once the listed path's failure (missing, not a regular file, unreadable) has been reported.
  std::optional<std::string> readListedFile(const std::string& listed, const std::filesystem::path& from,
                                            std::int64_t* modified);

  // Between files: false once the cancel file holds "3"; while the throttle file holds "-1" it waits (and
  // still honours the cancel file). Then the script's "slow" wait, cancel honoured.
  bool mayStartNextFile();
  bool cancelled() const { return cancelled_; }

  // True once the script's "error-after" or "output-after" count of files is reached: its text is then
  // written, once, and the run transfers nothing more.
  bool scriptedStopDue();

  // The lines of one file: the script's unfinished lines (for a transfer), then the finished line.
  void reportFile(ProgressLine line, bool transfer);

  // The listed paths, in order, empty lines left out.
  std::vector<std::string> inputList() const;
  bool xml() const { return args_.has("--xml-output"); }

  // Counters of the run for the progress lines.
  std::uint64_t transferred = 0;
  std::uint64_t cumulative = 0;
  std::uint64_t totalSize = 0;
  std::size_t filesDone = 0;

 private:
  bool cancelRequested() const;
  bool throttleHolds() const;
  bool waitMilliseconds(int milliseconds);

  Arguments args_;
  ServerStore store_;
  Script script_;
  const CallRecord& record_;
  OutputWriter& output_;
  std::string errorFile_;
  bool cancelled_ = false;
  bool scriptedErrorWritten_ = false;
  bool scriptedOutputWritten_ = false;
};

}  // namespace standin
