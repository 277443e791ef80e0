// Stands in for the storage utility in tests. It keeps its "server" in the folder named by
// VELMOR_STANDIN_SERVER (layout in ServerStore.h): an upload stores the listed files there, a restore
// copies them back, a listing and a search (Search.cpp) read it, a deletion (Delete.cpp) removes from it,
// and a sync check (--app-index64, AppIndex.cpp) reads the account's change history. It writes progress
// lines to the --o file and error lines to the --e file (each created at start), stops once the
// --chk-cancel file holds "3", holds while the --bw-file file holds "-1" and otherwise moves files at the
// percentage of its full rate that file holds (Run.h); both files are read between files and while a file
// moves. Every run is recorded
// (CallRecord.h) so tests can check what the product passed and as whom the run ran.
//
// A script named by VELMOR_STANDIN_SCRIPT shapes runs, one directive a line, optionally only for the n-th
// run ("2: error text") or for the runs of one command ("app-index: error text"):
//   error <text>            write the text to the error file and transfer nothing
//   error-after <k> <text>  transfer k files, then write the text and transfer nothing more
//   output <text>           write the text as a line of the output before the work
//   output-after <k> <text> transfer k files, then write the text as an output line and stop
//   stderr <text>           write the text to standard error (diagnostics only)
//   error-text <text>       write the text to the error file and do the work all the same
//   short <n>               the n-th line of a checksum run ("--create-chk") lacks its seek ids
//   check-status <status>   the status of every line of a date check ("--mdt-check"); SUCCESS otherwise
//   exit <code>             end with that exit status
//   slow <ms>               wait that long before each file (the cancel and throttle files still steer)
//   hang                    once the work is done, wait until killed
//   split <bytes> <ms>      write the output in pieces of that many bytes, pausing between them
//   raw <hex>               write these bytes to the output before anything else
//   stderr-flood <bytes>    write that many bytes of noise lines to standard error before the work
//   nolf                    leave the line feed off the last output line
//   progress <n>            write n unfinished lines of each transferred file before its finished line
//   db-size <bytes>         the size the database probe (--db-type2) answers; else the stored bytes
//   synthetic <n>           an rsync listing ("-n -r") adds n made-up file lines "synthetic/f<i>.txt"
//   vdzts-error <text>      write "vdzts error: <text>" to standard error
//   rate <text>             the rate a transfer-rate test (--trf-uprate, --trf-downrate) reports ("-": none)
//   quota <used> <total> <count>  the figures of a quota request (--get-quota, --quota-fromfile)
// The application's rename, folder size, versions, quota, put-back and transfer-rate commands are in
// RemoteEdits.cpp.
// The application's --utf8-cmd and --db-type commands are in StringEncode.cpp.
// Options come as --name=value or flags in any order; other arguments are positional.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CallRecord.h"
#include "Commands.h"

namespace {

using standin::Arguments;
using standin::Remote;

bool isRemote(const std::string& text) { return Remote::parse(text).has_value(); }

// Which command a run is: the first entry whose test holds.
// "--fileindex-last": the server's last file index, the text of its file "fileindex" (0 without one),
// after the line the real utility prints first.
int fileIndexLast(standin::Run& run) {
  std::ifstream in(run.store().server() / "fileindex");
  std::string index;
  if (!(in >> index)) index = "0";
  run.output().line("connection established");
  run.output().line("<fileindex index=\"" + index + "\"/>");
  return 0;
}

// "--nick-update": the computer's new name for the account, answered as the real utility's XML line and
// kept in the server's file "nick".
int nickUpdate(standin::Run& run) {
  const std::string nick = run.args().value("--nick-name");
  std::ofstream(run.store().server() / "nick", std::ios::trunc) << nick;
  run.output().line("<nick-update status=\"SUCCESS\" nick=\"" + nick + "\"/>");
  return 0;
}

struct Command {
  const char* name;
  std::function<bool(const Arguments&)> matches;
  std::function<int(standin::Run&)> perform;
};

const std::vector<Command>& commandTable() {
  static const std::vector<Command> table = {
      {"utf8-cmd", [](const Arguments& a) { return a.has("--utf8-cmd"); }, standin::stringEncode},
      {"db-type-kind",
       [](const Arguments& a) {
         return a.has("--db-type") && !a.positional().empty() && isRemote(a.positional().back());
       },
       standin::databaseKind},
      {"create-chk", [](const Arguments& a) { return a.has("--create-chk"); }, standin::createChecksums},
      {"mdt-check", [](const Arguments& a) { return a.has("--mdt-check"); }, standin::checkDates},
      {"dedup-check", [](const Arguments& a) { return a.has("--dedup-check") && !a.positional().empty(); },
       standin::dedupCheck},
      {"db-type",
       [](const Arguments& a) {
         return a.has("--db-type2") && !a.positional().empty() && isRemote(a.positional().back());
       },
       standin::databaseSize},
      {"app-index",
       [](const Arguments& a) {
         return a.has("--app-index64") && !a.positional().empty() && isRemote(a.positional().back());
       },
       standin::appIndex},
      {"torvanedb-recreate", [](const Arguments& a) { return a.has("--torvanedb-recreate"); },
       standin::recreateDatabase},
      {"properties", [](const Arguments& a) { return a.has("--properties"); }, standin::properties},
      {"rsync-list",
       [](const Arguments& a) {
         // The application's form: the daemon's listing (no element lines) stays with the plain listing.
         return a.has("-n") && a.has("-r") && a.has("--xml-output") && !a.positional().empty() &&
                isRemote(a.positional().back()) &&
                Remote::parse(a.positional().back())->isRsyncModule();
       },
       standin::rsyncList},
      // Ahead of the listings, which would otherwise take a snapshot's folder size.
      {"rename", [](const Arguments& a) { return a.has("--rename2") || a.has("--rename"); }, standin::rename},
      {"folder-size", [](const Arguments& a) { return a.has("--get-size") || a.has("--folder-size"); },
       standin::folderSize},
      {"version-info", [](const Arguments& a) { return a.has("--version-info"); }, standin::versionInfo},
      {"quota", [](const Arguments& a) { return a.has("--get-quota") || a.has("--quota-fromfile"); }, standin::quota},
      {"moveto-original", [](const Arguments& a) { return a.has("--moveto-original"); }, standin::moveToOriginal},
      {"transfer-rate", [](const Arguments& a) { return a.has("--trf-uprate") || a.has("--trf-downrate"); },
       standin::transferRate},
      // The application's listings, ahead of the search entry that takes the daemon's snapshot searches.
      {"auth-list",
       [](const Arguments& a) {
         return (a.has("--auth-list2") || a.has("--auth-list") ||
                 (a.has("--snap-shot2") && !a.has("--all") && !a.has("--search"))) &&
                !a.positional().empty() && isRemote(a.positional().back());
       },
       standin::authList},
      {"search",
       [](const Arguments& a) {
         // A snapshot search names no "--search" of its own.
         return (a.has("--search") || a.has("--snap-shot2")) && !a.positional().empty() &&
                isRemote(a.positional().back());
       },
       standin::search},
      // Ahead of the upload entry, which would otherwise take the list and copy the files.
      {"delete", [](const Arguments& a) { return a.has("--delete-items") && !a.positional().empty() &&
                                                  isRemote(a.positional().back()); },
       standin::deleteItems},
      {"delete-from-trash",
       [](const Arguments& a) {
         return (a.has("--deletefrom-trash") || a.has("--empty-trash")) && !a.positional().empty() &&
                isRemote(a.positional().back());
       },
       standin::deleteFromTrash},
      {"restore",
       [](const Arguments& a) {
         const auto& p = a.positional();
         return a.has("--files-from") && p.size() >= 2 && isRemote(p[p.size() - 2]) && !isRemote(p.back());
       },
       standin::restore},
      {"image-metadata",
       [](const Arguments& a) {
         return a.has("--attrib-ornt2") && a.has("--files-from") && !a.positional().empty() &&
                isRemote(a.positional().back());
       },
       standin::imageMetadata},
      {"upload",
       [](const Arguments& a) {
         return a.has("--files-from") && !a.positional().empty() && isRemote(a.positional().back());
       },
       standin::upload},
      {"fileindex-last", [](const Arguments& a) { return a.has("--fileindex-last"); }, fileIndexLast},
      // Ahead of the listing entry, which would otherwise take the run for a listing of its remote.
      {"nick-update", [](const Arguments& a) { return a.has("--nick-update"); }, nickUpdate},
      {"list", [](const Arguments& a) { return !a.positional().empty() && isRemote(a.positional().back()); },
       standin::list},
  };
  return table;
}

// The utility makes its output and error files when it starts, so a reader finds both from then on.
int openOutput(const Arguments& args) {
  if (!args.has("--o")) return STDOUT_FILENO;
  return ::open(args.value("--o").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void createErrorFile(const Arguments& args) {
  const std::string path = args.has("--e") ? args.value("--e") : args.value("--errlog-from");
  if (path.empty()) return;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args = Arguments::parse(argc, argv);
  const char* server = std::getenv("VELMOR_STANDIN_SERVER");
  if (server == nullptr || *server == '\0') {
    std::cerr << "VELMOR_STANDIN_SERVER is not set\n";
    return 2;
  }
  const standin::CallRecord record(server);
  const Command* command = nullptr;
  for (const auto& entry : commandTable())
    if (entry.matches(args)) {
      command = &entry;
      break;
    }
  record.write(command ? command->name : "unknown", args);

  std::string scriptError;
  const auto script =
      standin::Script::load(std::getenv("VELMOR_STANDIN_SCRIPT"), record.number(),
                            command ? command->name : "unknown", &scriptError);
  if (!script) {
    std::cerr << scriptError << "\n";
    record.event("exit 2");
    return 2;
  }
  const int outputFd = openOutput(args);
  if (outputFd < 0) {
    std::cerr << "cannot open the output file " << args.value("--o") << "\n";
    record.event("exit 1");
    return 1;
  }
  createErrorFile(args);
  standin::OutputWriter output(outputFd, script->splitBytes, script->splitMilliseconds,
                               script->noFinalLineFeed);
  standin::Run run(args, standin::ServerStore(server), *script, record, output);

  for (const auto& line : script->stderrLines) std::cerr << line << "\n";
  if (script->stderrFloodBytes > 0) {
    const std::string noise(63, 'e');
    for (std::size_t sent = 0; sent < script->stderrFloodBytes; sent += noise.size() + 1) std::cerr << noise << '\n';
    std::cerr.flush();
  }
  for (const auto& line : script->errorFileLines) run.error(line);
  int status = 1;
  if (command == nullptr) {
    run.error("unknown command");
  } else {
    // The index question's first line is the utility's own, so it gets no banner.
    if (!args.has("--o") && std::string(command->name) != "fileindex-last")
      output.line(std::string("velmor-storage-standin ") + command->name);
    for (const auto& bytes : script->raw) output.raw(bytes);
    for (const auto& text : script->outputLines) output.line(text);
    if (!script->errors.empty()) {
      for (const auto& text : script->errors) run.error(text);
      status = script->exitCode;
    } else {
      status = command->perform(run);
      if (script->exitCode != 0) status = script->exitCode;
    }
  }
  output.finish();
  if (script->hang) {
    record.event("hanging");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  record.event("exit " + std::to_string(status));
  return status;
}
