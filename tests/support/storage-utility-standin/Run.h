// One run of the stand-in: its arguments, script, record, output and error sinks, and the cancel and
// throttle files it steers by. Commands (Commands.h) use it to move and report each file. The throttle file
// holds the share of the full rate the run may use: 100 (or anything that is not a whole number from 1 to
// 99) is full speed, which for the stand-in is no limit at all; 1 to 99 is that percentage of kFullRate;
// "-1" holds the run until the file says otherwise. Both files are read before every file and, while a
// file moves, every 10 ms. One thread.
#pragma once

#include <chrono>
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

  // The nominal full rate a percentage in the throttle file is a share of, in bytes a second.
  static constexpr std::uint64_t kFullRate = 8ull << 20;

  // Between files: false once the cancel file holds "3"; while the throttle file holds "-1" it waits (and
  // still honours the cancel file). Then the script's "slow" wait, during which both files are honoured.
  bool mayStartNextFile();
  bool cancelled() const { return cancelled_; }

  // True once the script's "error-after" or "output-after" count of files is reached: its text is then
  // written, once, and the run transfers nothing more.
  bool scriptedStopDue();

  // Moves one file of line.size bytes before it is stored: in pieces at the rate the throttle file allows,
  // held while it holds "-1", with the script's unfinished lines on the way. False once the cancel file
  // holds "3" (the run is then cancelled and the file must not be stored).
  bool transfer(const ProgressLine& line);
  // The finished line of a file (per 100, offset its whole size); a transferred file's bytes count toward
  // tottrf_sz.
  void finishFile(ProgressLine line, bool transferred);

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
  // The throttle file's value: -1 held, 1 to 99 a percentage, 100 full speed.
  int throttlePercent() const;
  // Reads both files: waits while held; false (and the run cancelled) once the cancel file holds "3".
  bool steer();
  // Waits that long, steering all the while; time held does not count. False once cancelled.
  bool waitFor(std::chrono::steady_clock::duration duration);
  // Marks the run cancelled; false.
  bool cancel();

  Arguments args_;
  ServerStore store_;
  Script script_;
  const CallRecord& record_;
  OutputWriter& output_;
  std::string errorFile_;
  bool cancelled_ = false;
  bool scriptedErrorWritten_ = false;
  bool scriptedOutputWritten_ = false;
  // The percentage the run applied last (events "limit <p>" record each change).
  int appliedPercent_ = 100;
};

}  // namespace standin
