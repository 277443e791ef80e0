// The checksum files that let a local backup or restore run while the account cannot sign in: the digest of
// the account's key file and of its user name are written beside the stored ones, and the utility's
// "--def-local" is kept only while both pairs agree. The files live in the daemon's own folders (the key
// folder and the account's root folder). Stateless apart from its paths; safe from any thread.
#pragma once

#include <string>

namespace velmor::daemon {

class OfflineChecksumFiles {
 public:
  // encKeyPath: the account's key path (its "ENCL" file sits beside it); rootUserFolder: the account's
  // folder of the daemon.
  OfflineChecksumFiles(std::string encKeyPath, std::string rootUserFolder, std::string userName);

  // "<key>ENCLTEMP.chk" with the MD5 of "<key>ENCL", "<root>/<user>temp.chk" with the MD5 of the user name.
  void createTempCheckSumsFile() const;
  // Both stored and temporary pairs exist and are equal.
  bool validateCheckSumsFiles() const;

 private:
  std::string encKeyPath_;
  std::string rootUserFolder_;
  std::string userName_;
};

}  // namespace velmor::daemon
