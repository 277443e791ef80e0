/*
 * Splits a command line into options and operands, and takes remote names and paths apart.
 * Arguments::parse sorts each argument once and also keeps the whole list in its given order.
 * Remote::parse leaves the path as it was written; cleanComponents is the step that refuses ".."
 * and drops empty parts, and joinComponents puts the result together again.
 */
#include "Arguments.h"

namespace standin {

Arguments Arguments::parse(int argc, char** argv) {
  Arguments args;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    args.all_.push_back(arg);
    // As rsync does: after "--" every argument is an operand, whatever it begins with.
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
      const auto eq = arg.find('=');
      // Only the first "=" splits: "--a=b=c" is option "--a" with value "b=c".
      args.options_.emplace(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
    } else {
      args.positional_.push_back(arg);
    }
  }
  return args;
}

std::string Arguments::value(const std::string& name) const {
  const auto it = options_.find(name);
  return it == options_.end() ? std::string() : it->second;
}

std::optional<Remote> Remote::parse(const std::string& text) {
  // Account names are mail addresses: the host follows the last "@" before the module.
  const auto colons = text.find("::");
  // Searching backwards from the colons keeps an "@" in the path out of it: "a@b@h::m/x@y" gives
  // user "a@b", host "h", module "m" and path "/x@y".
  const auto at = colons == std::string::npos ? std::string::npos : text.rfind('@', colons);
  if (at == std::string::npos || colons == std::string::npos || colons < at) return std::nullopt;
  Remote remote{text.substr(0, at), text.substr(at + 1, colons - at - 1), "", ""};
  const std::string rest = text.substr(colons + 2);
  const auto slash = rest.find('/');
  remote.module = rest.substr(0, slash);
  remote.path = slash == std::string::npos ? "" : rest.substr(slash);
  if (remote.user.empty() || remote.module.empty()) return std::nullopt;
  return remote;
}

std::optional<std::vector<std::string>> cleanComponents(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // With "<=" an empty path or a trailing slash takes one last round with an empty part, which is
  // dropped; "/a//./b/" gives "a" and "b".
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string joinComponents(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

}  // namespace standin
