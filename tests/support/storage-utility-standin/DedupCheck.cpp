// "--dedup-check": per record line of the list ("<path>:<checksum>$<mtime>$<size>$<file seek>$<folder seek>$
// <full-path seek>", split from the right so the path may hold ":" and "$"), one XML element echoing the
// seven fields with status "SUCCESS" when the server holds content with that checksum, else "FAILURE".
// Content the server holds is one file a checksum in <server>/.content/<user>/; a "SUCCESS" line links the
// path to it, kept as a line "<checksum> <path>" of <server>/.content/<user>/links.

#include <fstream>

#include "Commands.h"
#include "ProgressLine.h"

namespace standin {

namespace {

struct RecordLine {
  std::string path;
  std::vector<std::string> fields;  // checksum, mtime, size, three seek ids
};

std::optional<RecordLine> parseRecordLine(const std::string& line) {
  RecordLine record;
  std::string rest = line;
  for (int i = 0; i < 5; ++i) {
    const auto dollar = rest.rfind('$');
    if (dollar == std::string::npos) return std::nullopt;
    record.fields.insert(record.fields.begin(), rest.substr(dollar + 1));
    rest.erase(dollar);
  }
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  record.fields.insert(record.fields.begin(), rest.substr(colon + 1));
  record.path = rest.substr(0, colon);
  return record;
}

}  // namespace

std::optional<std::string> recordLinePath(const std::string& line) {
  const auto record = parseRecordLine(line);
  if (!record) return std::nullopt;
  return record->path;
}

int dedupCheck(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  if (!remote || !cleanComponents(remote->user)) {
    run.error("invalid account");
    return 1;
  }
  const std::filesystem::path content = run.store().server() / ".content" / remote->user;
  for (const auto& line : run.inputList()) {
    const auto record = parseRecordLine(line);
    if (!record) {
      run.error("unreadable record line: " + line);
      continue;
    }
    const std::string& checksum = record->fields[0];
    const bool known = cleanComponents(checksum) && checksum.find('/') == std::string::npos &&
                       std::filesystem::is_regular_file(content / checksum);
    if (known) std::ofstream(content / "links", std::ios::app) << checksum << " " << record->path << "\n";
    run.output().line("<item fname=\"" + xmlEscaped(record->path) + "\" checksum=\"" + xmlEscaped(checksum) +
                      "\" mdt=\"" + record->fields[1] + "\" fileSize=\"" + record->fields[2] + "\" fileSeekID=\"" +
                      xmlEscaped(record->fields[3]) + "\" folderSeekID=\"" + xmlEscaped(record->fields[4]) +
                      "\" fullPathSeekID=\"" + xmlEscaped(record->fields[5]) + "\" status=\"" +
                      (known ? "SUCCESS" : "FAILURE") + "\"/>");
  }
  return 0;
}

}  // namespace standin
