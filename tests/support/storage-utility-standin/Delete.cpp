// Deletions: every listed path (a file or a whole folder) is removed below the remote's folder. Each
// removal gives one line "<item op="deleted" fname="<path>"/>", the run ends with the summary line
// "<item op="summary" tot_items_deleted="<n>"/>"; a path the server does not hold gives
// "IOERROR [<path>], : Reason: No such file or directory" on the error output. A run for a device of a
// deduplicating server ("--device-id=<id>") names each path behind the device's folder, "/<id><path>".

#include <cerrno>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

namespace {

std::string escapedAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

int deleteItems(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const auto stored = remote ? run.store().folder(*remote) : std::nullopt;
  if (!stored) {
    run.ioError(run.args().positional().back(), EINVAL);
    return 1;
  }
  std::size_t deleted = 0;
  const std::string device = run.args().has("--device-id") ? "/" + run.args().value("--device-id") : "";
  for (const std::string& listed : run.inputList()) {
    const std::string named = device + listed;
    const auto parts = cleanComponents(listed);
    if (!parts || parts->empty()) {
      run.error("IOERROR [" + named + "], : Reason: Invalid argument");
      continue;
    }
    const fs::path target = *stored / joinComponents(*parts);
    std::error_code ec;
    const auto status = fs::symlink_status(target, ec);
    if (ec || !fs::exists(status)) {
      run.error("IOERROR [" + named + "], : Reason: No such file or directory");
      continue;
    }
    fs::remove_all(target, ec);
    if (ec) {
      run.error("IOERROR [" + named + "], : Reason: " + ec.message());
      continue;
    }
    ++deleted;
    run.output().line("<item op=\"deleted\" fname=\"" + escapedAttribute(named) + "\"/>");
  }
  run.output().line("<item op=\"summary\" tot_items_deleted=\"" + std::to_string(deleted) + "\"/>");
  return 0;
}

}  // namespace standin
