// The failure script of one run: the directives of the file named by VELMOR_STANDIN_SCRIPT that apply to
// this run ("n: directive" only to the n-th run, "command: directive" only to runs of that command, such
// as "app-index", a plain directive to every run). A value; load() reads the file once at start.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

struct Script {
  std::vector<std::string> errors;  // "error <text>": written to the error file, nothing transferred
  std::optional<std::size_t> errorAfterFiles;  // "error-after <k> <text>": the text after k files, then stop
  std::string errorAfterText;
  std::vector<std::string> outputLines;         // "output <text>": a line of the output before the work
  std::optional<std::size_t> outputAfterFiles;  // "output-after <k> <text>": that output line after k files,
  std::string outputAfterText;                  // then stop
  std::vector<std::string> stderrLines;         // "stderr <text>": diagnostics on standard error
                                                // ("vdzts-error <text>": the line "vdzts error: <text>")
  std::size_t stderrFloodBytes = 0;             // "stderr-flood <bytes>": that many bytes of noise on standard error
  std::vector<std::string> errorFileLines;      // "error-text <text>": a line of the error file; the work goes on
  std::vector<std::size_t> shortLines;          // "short <n>": the n-th checksum line lacks its seek ids
  std::string checkStatus = "SUCCESS";          // "check-status <status>": each date-check line's status
  int exitCode = 0;                             // "exit <code>": the exit status
  int slowMilliseconds = 0;                     // "slow <ms>": a wait before each file, cancel honoured
  bool hang = false;                            // "hang": once the work is done, wait until killed
  std::size_t splitBytes = 0;  // "split <bytes> <ms>": output written in pieces, a pause between
  int splitMilliseconds = 0;
  std::vector<std::string> raw;  // "raw <hex>": these bytes at the start of the output
  bool noFinalLineFeed = false;  // "nolf": the last output line without its line feed
  int progressLines = 0;         // "progress <n>": n unfinished lines before a file's finished one
  std::optional<unsigned long long> databaseSize;  // "db-size <bytes>": the size the database probe answers
  std::size_t syntheticEntries = 0;  // "synthetic <n>": an rsync listing adds n made-up file lines
  std::optional<std::string> transferRate;  // "rate <text>": the rate a transfer-rate test reports
  // "quota <used> <total> <count>": the figures a quota request reports instead of the stored ones
  std::optional<std::string> quotaUsed, quotaTotal, quotaCount;
  std::optional<unsigned long long> quotaTotalBytes;  // "quota-total <bytes>": the account's total quota

  // Empty when no script is set. A directive it cannot read is an error (text in *error), so a mistyped
  // script fails the test that wrote it instead of passing quietly.
  static std::optional<Script> load(const char* path, int call, std::string_view command, std::string* error);
};

}  // namespace standin
