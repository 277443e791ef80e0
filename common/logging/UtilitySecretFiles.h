// The secrets of one storage-utility run (password, private key) as files the utility reads by path: a
// folder of mode 0700 made inside the run's work folder and files of mode 0600 in it, created without
// following links, and given to the owner (the user the utility runs as) when one is set. Everything is
// removed when the object goes; folders left by runs that crashed are swept when the next run in that work
// folder starts. One run's object, used from its thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/SecureFile.h"

namespace velmor {

class UtilitySecretFiles {
 public:
  // Prefix of the secret folders, followed by the owning process id and a counter.
  static constexpr std::string_view kFolderPrefix = ".velmor-secrets-";

  explicit UtilitySecretFiles(std::string workFolder,
                              std::optional<platform::SecureFile::Owner> owner = std::nullopt);
  ~UtilitySecretFiles();
  UtilitySecretFiles(const UtilitySecretFiles&) = delete;
  UtilitySecretFiles& operator=(const UtilitySecretFiles&) = delete;

  // Writes the secret to a new file of that name and returns its path; nullopt (error set) on failure.
  std::optional<std::string> write(std::string_view name, std::string_view secret, std::string& error);

  // Removes the secret folders of processes that no longer run.
  static void sweep(const std::string& workFolder);

 private:
  std::string workFolder_;
  std::optional<platform::SecureFile::Owner> owner_;
  std::string folder_;  // empty until the first write
};

}  // namespace velmor
