// "--attrib-ornt2": the input list is pairs of lines, "--f=<path>" and "--a=<metadata>"; each pair's text is
// stored beside the file's copy as <remote folder>/.meta/<path>. A pair whose file the server does not hold,
// or a line out of pairs, is an error line.

#include <fstream>

#include "Commands.h"

namespace fs = std::filesystem;

namespace standin {

int imageMetadata(Run& run) {
  const auto remote = Remote::parse(run.args().positional().back());
  const auto folder = remote ? run.store().folder(*remote) : std::nullopt;
  if (!folder) {
    run.error("invalid remote");
    return 1;
  }
  const auto lines = run.inputList();
  bool failed = false;
  for (std::size_t i = 0; i < lines.size(); i += 2) {
    if (i + 1 >= lines.size() || !lines[i].starts_with("--f=") || !lines[i + 1].starts_with("--a=")) {
      run.error("metadata list out of pairs at line " + std::to_string(i + 1));
      failed = true;
      break;
    }
    const auto parts = cleanComponents(lines[i].substr(4));
    if (!parts || parts->empty() || !fs::is_regular_file(*folder / joinComponents(*parts))) {
      run.error("no such file on the server: " + lines[i].substr(4));
      failed = true;
      continue;
    }
    const fs::path meta = *folder / ".meta" / joinComponents(*parts);
    fs::create_directories(meta.parent_path());
    std::ofstream(meta, std::ios::trunc) << lines[i + 1].substr(4);
  }
  return failed ? 1 : 0;
}

}  // namespace standin
