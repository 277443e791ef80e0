// The stand-in's command line: options as "--name=value" or flags ("--flag", "-v") in any order, the rest
// positional, and the "user@host::module/path" remote form. Plain values; no state beyond one run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace standin {

class Arguments {
 public:
  static Arguments parse(int argc, char** argv);

  const std::vector<std::string>& all() const { return all_; }
  const std::vector<std::string>& positional() const { return positional_; }
  bool has(const std::string& name) const { return options_.count(name) > 0; }
  // The value of the first occurrence; empty for a flag or a missing option.
  std::string value(const std::string& name) const;

 private:
  std::vector<std::string> all_;
  std::multimap<std::string, std::string> options_;  // "--name" -> value ("" for a flag)
  std::vector<std::string> positional_;
};

// "user@host::module/path" in parts; path keeps its slashes as given ("" when none).
struct Remote {
  std::string user, host, module, path;

  static std::optional<Remote> parse(const std::string& text);
  // The module of accounts of the older kind, reached like an rsync daemon's module.
  bool isRsyncModule() const { return module == "dunmeer"; }
};

// The components of a path with empty and "." components dropped; nullopt when one is "..", so no listed
// or remote path reaches outside the folder it is taken below.
std::optional<std::vector<std::string>> cleanComponents(const std::string& path);
std::string joinComponents(const std::vector<std::string>& parts);

}  // namespace standin
