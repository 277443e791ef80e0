// Stands in for the storage utility in tests. It keeps its "server" in the folder named by
// VELMOR_STANDIN_SERVER: an upload copies the listed files there (each new upload of a path is a new
// version), a restore copies them back, a listing and a search read it. Every run is recorded under
// <server>/.calls/ (arguments, secret files, environment) so tests can check what the product passed.
// A script named by VELMOR_STANDIN_SCRIPT injects failures, one directive a line, optionally only for
// the n-th run ("2: error text"):
//   error <text>    write the text to the error file and transfer nothing
//   stderr <text>   write the text to standard error (diagnostics only)
//   exit <code>     end with that exit status
//   slow <ms>       wait that long before each file (the cancel file is still honoured)
// Options come as --name=value or --flag in any order; other arguments are positional.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Arguments {
  std::vector<std::string> all;
  std::multimap<std::string, std::string> options;  // "--name" -> value ("" for a flag)
  std::vector<std::string> positional;

  bool has(const std::string& name) const { return options.count(name) > 0; }
  std::string value(const std::string& name) const {
    const auto it = options.find(name);
    return it == options.end() ? std::string() : it->second;
  }
};

Arguments parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    args.all.push_back(arg);
    if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
      const auto eq = arg.find('=');
      args.options.emplace(arg.substr(0, eq), eq == std::string::npos ? "" : arg.substr(eq + 1));
    } else {
      args.positional.push_back(arg);
    }
  }
  return args;
}

// "user@host::module/path" split into its parts.
struct Remote {
  std::string user, host, module, path;
};
std::optional<Remote> parseRemote(const std::string& text) {
  const auto at = text.find('@');
  const auto colons = text.find("::");
  if (at == std::string::npos || colons == std::string::npos || colons < at) return std::nullopt;
  Remote remote{text.substr(0, at), text.substr(at + 1, colons - at - 1), "", ""};
  const std::string rest = text.substr(colons + 2);
  const auto slash = rest.find('/');
  remote.module = rest.substr(0, slash);
  remote.path = slash == std::string::npos ? "" : rest.substr(slash);
  return remote;
}

struct Script {
  std::vector<std::string> errors;
  std::vector<std::string> stderrLines;
  int exitCode = 0;
  int slowMilliseconds = 0;
};

Script loadScript(int call) {
  Script script;
  const char* path = std::getenv("VELMOR_STANDIN_SCRIPT");
  if (path == nullptr) return script;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    // "n: directive" applies to the n-th run only.
    if (const auto colon = line.find(": "); colon != std::string::npos &&
        std::all_of(line.begin(), line.begin() + colon, [](char c) { return c >= '0' && c <= '9'; }) &&
        colon > 0) {
      if (std::stoi(line.substr(0, colon)) != call) continue;
      line = line.substr(colon + 2);
    }
    const auto blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "error") script.errors.push_back(rest);
    else if (word == "stderr") script.stderrLines.push_back(rest);
    else if (word == "exit") script.exitCode = std::atoi(rest.c_str());
    else if (word == "slow") script.slowMilliseconds = std::atoi(rest.c_str());
  }
  return script;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void appendLine(const std::string& path, const std::string& line) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line << "\n";
}

struct Run {
  Arguments args;
  fs::path server;
  int call = 0;
  Script script;
  std::string errorFile;
  std::ostream* progress = &std::cout;
  std::ofstream progressFile;

  void error(const std::string& text) {
    if (errorFile.empty()) std::cerr << text << "\n";
    else appendLine(errorFile, text);
  }

  // The cancel file holds "3": stop. The bandwidth file holds "-1": wait until it changes.
  bool cancelled() const {
    const std::string cancelFile = args.value("--chk-cancel");
    if (!cancelFile.empty() && readText(cancelFile).rfind("3", 0) == 0) return true;
    const std::string bandwidthFile = args.value("--bw-file");
    while (!bandwidthFile.empty() && readText(bandwidthFile).rfind("-1", 0) == 0) {
      if (!cancelFile.empty() && readText(cancelFile).rfind("3", 0) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void reportFile(const std::string& name, std::uintmax_t size, int version) {
    const std::string per = "100";
    std::ostringstream line;
    if (args.has("--xml-output")) {
      line << "<item offset=\"0\" size=\"" << size << "\" tottrf_sz=\"" << size << "\" tot_sz=\"" << size
           << "\" cum_size=\"" << size << "\" per=\"" << per << "\" rate_trf=\"1.00 KB\" remain_time=\"0\""
           << " trf_type=\"FULL\" fname=\"" << name << "\"";
      if (args.has("--portable"))
        line << " file_ver=\"" << version << "\" mpc=\"" << args.value("--nick-name") << "\" enc_name=\""
             << fs::path(name).filename().string() << ".enc\" folder_id=\"1\" mod_time=\"0\" chk=\"0\"";
      line << " />";
    } else {
      line << "[0] [" << size << "] [" << size << "] [" << size << "] [" << size << "] [" << per
           << "] [1.00 KB] [00:00:00] [FULL] [" << name << "]";
    }
    *progress << line.str() << "\n";
    progress->flush();
  }
};

// Where a listed path lands below a destination folder.
fs::path landing(const Run& run, const fs::path& destination, const std::string& listed) {
  const bool relative = run.args.has("--relative") && !run.args.has("--no-relative");
  if (relative) return destination / fs::path(listed).relative_path();
  return destination / fs::path(listed).filename();
}

fs::path serverFolder(const Run& run, const Remote& remote) {
  if (run.args.has("--portable-dest")) return fs::path(run.args.value("--portable-dest"));
  return run.server / remote.user / remote.module / fs::path(remote.path).relative_path();
}

std::vector<std::string> inputList(const Run& run) {
  std::vector<std::string> lines;
  std::ifstream in(run.args.value("--files-from"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

int upload(Run& run) {
  const auto remote = parseRemote(run.args.positional.back());
  const fs::path source = run.args.positional.size() >= 2 ? run.args.positional[run.args.positional.size() - 2] : "/";
  const fs::path destination = serverFolder(run, *remote);
  const bool keepVersions = !run.args.has("--no-versions");
  for (const auto& listed : inputList(run)) {
    if (run.cancelled()) break;
    if (run.script.slowMilliseconds > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(run.script.slowMilliseconds));
    const fs::path from = source / fs::path(listed).relative_path();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
      run.error("file not found: " + listed);
      continue;
    }
    const fs::path to = landing(run, destination, listed);
    fs::create_directories(to.parent_path(), ec);
    int version = 1;
    if (keepVersions) {
      const fs::path versions = run.server / ".versions" / to.relative_path();
      fs::create_directories(versions, ec);
      while (fs::exists(versions / std::to_string(version))) ++version;
      fs::copy_file(from, versions / std::to_string(version), fs::copy_options::overwrite_existing, ec);
    }
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      run.error("cannot store " + listed + ": " + ec.message());
      continue;
    }
    run.reportFile(listed, fs::file_size(from, ec), version);
  }
  return 0;
}

int restore(Run& run) {
  const auto& positional = run.args.positional;
  const auto remote = parseRemote(positional[positional.size() - 2]);
  const fs::path location = positional.back();
  const fs::path stored = serverFolder(run, *remote);
  for (const auto& listed : inputList(run)) {
    if (run.cancelled()) break;
    const fs::path from = stored / fs::path(listed).relative_path();
    std::error_code ec;
    if (!fs::is_regular_file(from, ec)) {
      run.error("file not found on server: " + listed);
      continue;
    }
    const fs::path to = landing(run, location, listed);
    fs::create_directories(to.parent_path(), ec);
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) run.error("cannot restore " + listed + ": " + ec.message());
    else run.reportFile(listed, fs::file_size(from, ec), 1);
  }
  return 0;
}

// Every stored file below the remote folder whose name contains the search text (all files for a listing).
int listOrSearch(Run& run) {
  const auto remote = parseRemote(run.args.positional.back());
  const fs::path stored = serverFolder(run, *remote);
  const std::string text = run.args.value("--search");
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(stored, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (!text.empty() && it->path().filename().string().find(text) == std::string::npos) continue;
    found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  for (const auto& path : found) run.reportFile("/" + path.lexically_relative(stored).string(), fs::file_size(path, ec), 1);
  return 0;
}

// Which command a run is: the first entry whose test holds.
struct Command {
  const char* name;
  std::function<bool(const Arguments&)> matches;
  std::function<int(Run&)> perform;
};

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"search", [](const Arguments& a) { return a.has("--search") && !a.positional.empty(); }, listOrSearch},
      {"restore",
       [](const Arguments& a) {
         return a.has("--files-from") && a.positional.size() >= 2 &&
                parseRemote(a.positional[a.positional.size() - 2]) && !parseRemote(a.positional.back());
       },
       restore},
      {"upload",
       [](const Arguments& a) {
         return a.has("--files-from") && !a.positional.empty() && parseRemote(a.positional.back());
       },
       upload},
      {"list", [](const Arguments& a) { return !a.positional.empty() && parseRemote(a.positional.back()); },
       listOrSearch},
  };
  return table;
}

// What the product handed over: arguments, the secret files as the run saw them, the environment.
void record(const Run& run, const char* command) {
  const fs::path calls = run.server / ".calls";
  std::ofstream out(calls / ("call-" + std::to_string(run.call) + ".txt"), std::ios::binary);
  out << "command=" << command << "\n";
  for (const auto& arg : run.args.all) out << "arg=" << arg << "\n";
  if (run.args.has("--files-from")) {
    std::string list = readText(run.args.value("--files-from"));
    std::string escaped;
    for (const char c : list) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    out << "input-list=" << escaped << "\n";
  }
  for (const char* option : {"--password-file", "--pvt-key"}) {
    if (!run.args.has(option)) continue;
    const std::string path = run.args.value(option);
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0)
      out << "secret" << option << "=mode:" << std::oct << (info.st_mode & 07777) << std::dec
          << " content:" << readText(path) << "\n";
    else
      out << "secret" << option << "=missing\n";
  }
  for (const char* variable : {"RSYNC_PASSWORD", "VELMOR_PROXY_PASSWORD"})
    if (const char* value = std::getenv(variable)) out << "env:" << variable << "=" << value << "\n";
}

int nextCall(const fs::path& server) {
  const fs::path calls = server / ".calls";
  std::error_code ec;
  fs::create_directories(calls, ec);
  int call = 1;
  while (fs::exists(calls / ("call-" + std::to_string(call) + ".txt"))) ++call;
  return call;
}

}  // namespace

int main(int argc, char** argv) {
  Run run;
  run.args = parse(argc, argv);
  const char* server = std::getenv("VELMOR_STANDIN_SERVER");
  if (server == nullptr || *server == '\0') {
    std::cerr << "VELMOR_STANDIN_SERVER is not set\n";
    return 2;
  }
  run.server = server;
  run.call = nextCall(run.server);
  run.script = loadScript(run.call);
  run.errorFile = run.args.has("--e") ? run.args.value("--e") : run.args.value("--errlog-from");
  if (run.args.has("--o")) {
    run.progressFile.open(run.args.value("--o"), std::ios::app | std::ios::binary);
    run.progress = &run.progressFile;
  }

  const Command* command = nullptr;
  for (const auto& entry : commandTable())
    if (entry.matches(run.args)) {
      command = &entry;
      break;
    }
  record(run, command ? command->name : "unknown");
  for (const auto& line : run.script.stderrLines) std::cerr << line << "\n";
  if (command == nullptr) {
    run.error("unknown command");
    return 1;
  }
  if (!run.args.has("--o")) std::cout << "velmor-storage-standin " << command->name << "\n";
  if (!run.script.errors.empty()) {
    for (const auto& text : run.script.errors) run.error(text);
    return run.script.exitCode;
  }
  const int status = command->perform(run);
  return run.script.exitCode != 0 ? run.script.exitCode : status;
}
