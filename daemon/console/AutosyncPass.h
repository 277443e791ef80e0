// One pass of the automatic sync over an account's record database: for the records below the backup
// set that the latest backup did not touch, a file seen missing is dated, a dated file seen again returns
// to "NA", and a file missing for the set number of whole days is chosen for deletion on the server. The
// pass decides whether the choice stays within the percentage limit; deleting, logging and uploading are
// the caller's. A file counts as missing only when the presence test says so (its volume mounted, "no
// such file"); anything it cannot tell leaves the record as it is, and an entry of the backup set that is
// not present itself is not examined at all, so an unplugged drive deletes nothing.
// One object per run; runs on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/db/LocalPathPresence.h"

namespace velmor {
class VDDatabaseWrapper;
}

namespace velmor::daemon {

struct AutosyncPassInput {
  enum class Mode {
    // Older accounts: folders of the backup set, everything below them; ".idxlist" records kept; a
    // missing folder of a machine-folder account is chosen once instead of file by file.
    autosync,
    // Storage-service accounts: every entry, file or folder, the entry itself and everything below.
    cleaning,
  };
  Mode mode = Mode::autosync;
  std::string recordDatabase;  // the account's ".dk" file; a missing file gives an empty pass
  std::vector<std::string> backupSet;
  std::optional<std::string> backupTimestamp;  // records stamped with it are not examined
  long long numberOfDays = 0;
  long long percentage = 0;
  // The machine folder that server paths carry (one source for selection and local test); empty: none.
  std::string machineFolder;
  bool storageService = false;  // record form escapes backslashes in names
  // Told the local path of every record examined; may be empty.
  std::function<void(const std::string& local)> examined;
};

struct AutosyncPassOutcome {
  std::vector<std::string> chosen;     // server paths, each once, in the order first chosen
  std::vector<std::string> deletable;  // chosen without the paths never handed to a deletion
  long long chosenCount = 0;           // choices made, a record below two entries counted twice
  long long recordCount = 0;           // all rows of FILE_TABLE
  double share = 0;                    // chosenCount * 100 / recordCount
  bool withinLimit = false;            // percentage >= share
  bool opened = false;                 // the record database opened with its table
};

class AutosyncPass {
 public:
  using Presence = std::function<LocalPathPresence::State(std::string_view path)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  AutosyncPass(Presence presence, Now now);

  AutosyncPassOutcome run(const AutosyncPassInput& input);

  // The stored date form, "2024-03-05 21:04:07 +0000" (written in UTC).
  static std::string dateText(std::chrono::system_clock::time_point time);
  // nullopt for any text that is not that form (an offset other than +0000 is honoured).
  static std::optional<std::chrono::system_clock::time_point> parseDateText(std::string_view text);
  // Whole days from since to now; negative when since lies ahead.
  static long long wholeDays(std::chrono::system_clock::time_point since, std::chrono::system_clock::time_point now);
  // A path never handed to a deletion: it holds ";", "=", ".." or "./".
  static bool isUndeletable(std::string_view path);

 private:
  struct Row {
    std::string filePath;
    std::string syncDate;
  };
  void examine(const AutosyncPassInput& input, const std::string& entry, const Row& row,
               VDDatabaseWrapper& db, std::set<std::string>& seen, AutosyncPassOutcome& outcome);
  std::string highestMissing(const std::string& path, const std::string& entry) const;

  Presence presence_;
  Now now_;
};

}  // namespace velmor::daemon
