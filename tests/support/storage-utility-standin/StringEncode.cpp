// The application's short commands. "--utf8-cmd=<file>": the file holds "--string-encode=<text>" and
// "--out-file=<path>" lines; the text's encoding, "ENC:" and its bytes in hex (reversible, so a test can
// read back what was encoded), goes to the out file, and the text's first ten characters (the prefix the
// utility expects) are kept in the call record. "--db-type": the server database's kind, given by the
// script's output lines (or its error and standard-error lines); nothing of its own.

#include <fstream>
#include <sstream>

#include "Commands.h"

namespace standin {

int stringEncode(Run& run) {
  std::ifstream in(run.args().value("--utf8-cmd"));
  std::string text;
  std::string outFile;
  bool named = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("--string-encode=", 0) == 0) {
      text = line.substr(16);
      named = true;
    } else if (line.rfind("--out-file=", 0) == 0) {
      outFile = line.substr(11);
    }
  }
  if (!named || outFile.empty()) {
    run.error("the command file names no text or no out file");
    return 1;
  }
  run.record().event("prefix " + text.substr(0, 10));
  static const char* hex = "0123456789abcdef";
  std::string encoded = "ENC:";
  for (unsigned char c : text) {
    encoded += hex[c >> 4];
    encoded += hex[c & 15];
  }
  std::ofstream(outFile, std::ios::trunc) << encoded;
  return 0;
}

int databaseKind(Run&) { return 0; }

}  // namespace standin
