// The sync check of dedup accounts (--app-index64): which of the account's files and folders changed on the
// server since the file index the run names (--file-index64). The stand-in's server keeps that history in
// <server>/.index/<user>/:
//   changes        one change a line, "<index> <F|D> <path>", in the order they happened
//   recreate-time  the time the server's index was last re-created (text as the utility prints it)
//   device-id      the device registered for the account; a run naming another one is refused
// Each change after the given index is one line of index, restype, fname and last_recreate_time; with no
// change one line carries the current index and the re-creation time alone. A missing history is an index
// at 0, never re-created.

#include <charconv>
#include <fstream>
#include <sstream>

#include "Commands.h"

namespace standin {

namespace {

struct Change {
  long long index = 0;
  std::string restype;
  std::string path;
};

std::optional<long long> numberOf(const std::string& text) {
  long long value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string firstLine(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string item(long long index, const std::string& recreateTime, const Change* change) {
  std::string line = "<item index=\"" + std::to_string(index) + "\"";
  if (change)
    line += " restype=\"" + change->restype + "\" fname=\"" + xmlEscaped(change->path) + "\"";
  return line + " last_recreate_time=\"" + xmlEscaped(recreateTime) + "\" />";
}

}  // namespace

int appIndex(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  if (!remote || !cleanComponents(remote->user)) {
    run.error("invalid account");
    return 1;
  }
  const std::filesystem::path history = run.store().server() / ".index" / remote->user;
  const std::string registered = firstLine(history / "device-id");
  if (!registered.empty() && registered != run.args().value("--device-id")) {
    run.error("Invalid device id");
    return 1;
  }
  const auto since = numberOf(run.args().value("--file-index64"));
  if (!since) {
    run.error("invalid file index " + run.args().value("--file-index64"));
    return 1;
  }
  std::string recreateTime = firstLine(history / "recreate-time");
  if (recreateTime.empty()) recreateTime = "0";

  std::vector<Change> changes;
  long long current = 0;
  std::ifstream in(history / "changes", std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string number;
    Change change;
    fields >> number >> change.restype;
    std::getline(fields >> std::ws, change.path);
    const auto index = numberOf(number);
    if (!index || (change.restype != "F" && change.restype != "D") || change.path.empty()) {
      run.error("unreadable change line: " + line);
      return 1;
    }
    change.index = *index;
    current = std::max(current, change.index);
    if (change.index > *since) changes.push_back(change);
  }
  if (changes.empty()) {
    run.output().line(item(std::max(current, *since), recreateTime, nullptr));
    return 0;
  }
  for (const auto& change : changes) {
    if (run.scriptedStopDue() || !run.mayStartNextFile()) break;
    run.output().line(item(change.index, recreateTime, &change));
    ++run.filesDone;
  }
  run.scriptedStopDue();
  return 0;
}

}  // namespace standin
