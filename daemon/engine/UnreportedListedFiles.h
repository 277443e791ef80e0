// The files of an engine's input list that the storage utility never spoke of: neither transferred, in
// sync, skipped nor failed. A utility that stops early (with or without an exit status, with or without
// error text) leaves them so, and such a file was not backed up or restored: the engine reports each as a
// failed file once its runs are over. Names are compared as the utility and the lists spell them: the
// output's names of an online backup lack the list's leading "/", and error lines bracket or quote them.
// Stateless; safe from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::daemon {

class UnreportedListedFiles {
 public:
  // How the list names its files: one path a line, or (a dedup account's backups) one record a line,
  // "<path>:<checksum>$<mtime>$<size>$<file seek>$<folder seek>$<full-path seek>".
  enum class ListForm { paths, records };

  // A list of the daemon's holds a thousand paths; a longer file is not the daemon's and is not read.
  static constexpr std::size_t kMaxListBytes = std::size_t{16} << 20;

  // The name as the lists and the reports can be compared: without one pair of enclosing brackets or
  // quotes, without leading "/" and with each run of "/" as one.
  static std::string keyOf(std::string_view name);
  // The name with each run of "/" as one: a restore's lists spell a searched folder's files below its parent
  // as "/Docs//x.txt", and the utility reports them as listed.
  static std::string withSingleSlashes(std::string name);

  // The file a line of the list names; nullopt for a line that names none.
  static std::optional<std::string> pathOfLine(std::string_view line, ListForm form);

  // Reads the list at path (a regular file of owner with one name, never through a link) and hands on,
  // in list order, each listed path whose key `reported` does not know. False when the list could not be
  // read as such; nothing is handed on then.
  static bool forEach(const std::string& listPath, uid_t owner, ListForm form,
                      const std::function<bool(const std::string& key)>& reported,
                      const std::function<void(const std::string& path)>& unreported);

  // The utility's own words for why a run went wrong: the first line of its error text that names no file
  // ("Permission denied"), without the utility's "vdzts error:" tag and cut to a readable length; empty
  // when every line names a file or only sums up the files not transferred.
  static std::string generalErrorWords(std::string_view errorText);
  // The reason a per-file failure gives for such a file: the utility's words when its last run gave some,
  // else what its exit status tells.
  static std::string failureReason(int exitStatus, std::string_view utilityWords = {});
};

}  // namespace velmor::daemon
