// The stand-in's "server": a local folder holding, per account user and module, the current files, a full
// copy of every stored version and the trash:
//   <server>/<user>/<module>/<path>               current files
//   <server>/.versions/<user>/<module>/<path>/<n>  version n of that file (1 is the first upload)
//   <server>/.trash/<user>/<module>/<path>         trashed files
// A local destination (--portable-dest) is a folder of its own and keeps no versions: a file lies at
// <dest>/<nick-name>/<path>, which its output line names as mpc, folder_id (the folder part) and enc_name
// (the name, kept readable), so "/<mpc>/<folder_id>/<enc_name>" restores it. Stateless; several
// runs may use one server at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"

namespace standin {

class ServerStore {
 public:
  explicit ServerStore(std::filesystem::path server) : server_(std::move(server)) {}

  const std::filesystem::path& server() const { return server_; }
  // The folder of a remote, or nullopt when its path leaves it ("..").
  std::optional<std::filesystem::path> folder(const Remote& remote) const;
  std::optional<std::filesystem::path> trashFolder(const Remote& remote) const;
  // Where the versions of a file stored at `stored` (inside the server) are kept.
  std::filesystem::path versionsOf(const std::filesystem::path& stored) const;
  // Where the versions of a trashed file are kept: with the file's versions from before it was trashed.
  std::filesystem::path versionsOfTrashed(const std::filesystem::path& trashed) const;
  // The highest version kept, 0 when none.
  static int latestVersion(const std::filesystem::path& versions);

  // Bytes of every regular file below a folder: an account's use of its quota.
  static std::uint64_t storedBytes(const std::filesystem::path& folder);

 private:
  std::filesystem::path server_;
};

// Whole-file helpers of the stand-in. Files are read without following a link at the last component and
// replaced through a temporary sibling, so a reader never sees half a file.
namespace files {
enum class Kind { missing, regular, other };
Kind kindOf(const std::filesystem::path& path, int* error, std::uint64_t* size = nullptr,
            std::int64_t* modificationTime = nullptr);
std::optional<std::string> read(const std::filesystem::path& path, int* error);
// Writes bytes to path atomically, creating its parent folders; 0 or the errno value.
int writeAtomically(const std::filesystem::path& path, const std::string& bytes);
int writeAtomicallyWithTime(const std::filesystem::path& path, const std::string& bytes,
                            std::optional<std::int64_t> modificationTime);
}  // namespace files

}  // namespace standin
