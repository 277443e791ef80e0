// The reading side of the record database: the selections, the finds, VACUUM and the archive-cleanup pass.
#include <fcntl.h>
#include <sqlcipher/sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <algorithm>

#include "common/db/FileDatabaseCleanup.h"
#include "common/db/VDDatabaseWrapper.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"

namespace velmor {

namespace record_db_selections {

constexpr int kReadOnly = 1;
constexpr int kNoMutex = SQLITE_OPEN_NOMUTEX;
constexpr const char* kNoRecords = "No Records";

std::string doubledQuotes(std::string text) {
  for (std::size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2) text.insert(at, 1, '\'');
  return text;
}

// A find pattern as a GLOB: "*" stays the wildcard, "?" and "[" are taken as themselves.
std::string globOf(std::string_view pattern) {
  std::string glob;
  for (const char c : pattern) {
    if (c == '?') {
      glob += "[?]";
    } else if (c == '[') {
      glob += "[[]";
    } else {
      glob += c;
    }
  }
  return glob;
}

// A line of a list file ends at its line feed; a path that holds one (or a carriage return or NUL) would
// add lines of its own.
bool fitsOnOneLine(std::string_view path) {
  for (const char c : path)
    if (c == '\n' || c == '\r' || c == '\0') return false;
  return true;
}

// "/" in front, and the machine folder taken off when it is the whole first component in exact case ("/Mac"
// comes off "/Mac/x" and "/Mac", never off "/Macintosh/x" or "/mac/x"), appended to out. mpcName has no "/"
// at either end. Answers whether the path lies in the machine folder (every path does when there is none).
bool appendLocalPath(std::string_view path, std::string_view mpcName, std::string& out) {
  const std::string_view rest = !path.empty() && path.front() == '/' ? path.substr(1) : path;
  if (mpcName.empty()) {
    out.append(1, '/').append(rest);
    return true;
  }
  if (rest == mpcName) {
    out += '/';
    return true;
  }
  if (rest.starts_with(mpcName) && rest[mpcName.size()] == '/') {
    out.append(rest.substr(mpcName.size()));
    return true;
  }
  out.append(1, '/').append(rest);
  return false;
}

std::string localPathOf(std::string_view path, std::string_view mpcName) {
  while (!mpcName.empty() && mpcName.front() == '/') mpcName.remove_prefix(1);
  while (!mpcName.empty() && mpcName.back() == '/') mpcName.remove_suffix(1);
  std::string local;
  appendLocalPath(path, mpcName, local);
  return local;
}

}  // namespace record_db_selections

namespace sel = record_db_selections;

std::optional<std::vector<std::string>> VDDatabaseWrapper::selectMacPaths(const std::string& folder,
                                                                          const std::string& user,
                                                                          std::string_view storedPrefix,
                                                                          bool isUserZTS, bool doubleQuotes) {
  Database master(masterPath(folder, user));
  master.setLogsErrors(false);
  if (!master.openWithFlags(sel::kReadOnly)) return std::nullopt;
  auto rs = master.executeQuery(
      "SELECT FILEPATH FROM FILE_TABLE WHERE substr(CAST(FILEPATH AS BLOB), 1, ?) = CAST(? AS BLOB) ORDER BY rowid",
      {static_cast<std::int64_t>(storedPrefix.size()), std::string(storedPrefix)});
  if (!rs) return std::nullopt;
  std::vector<std::string> paths;
  while (rs->next()) {
    std::string mac = ldbMacPathForString(rs->stringForColumnIndex(0), isUserZTS);
    paths.push_back(doubleQuotes ? sel::doubledQuotes(std::move(mac)) : std::move(mac));
  }
  return paths;
}

std::optional<std::vector<std::string>> VDDatabaseWrapper::SelectAllFiles(const std::string& folder,
                                                                          const std::string& user, bool isUserZTS) {
  return selectMacPaths(folder, user, "", isUserZTS, true);
}

std::optional<std::vector<std::string>> VDDatabaseWrapper::SelectAllFilesForMPC(const std::string& folder,
                                                                                const std::string& user,
                                                                                std::string_view machinePrefix,
                                                                                bool isUserZTS) {
  return selectMacPaths(folder, user, machinePrefix, isUserZTS, true);
}

std::optional<std::vector<std::string>> VDDatabaseWrapper::SelectAllFilesForRsync(const std::string& folder,
                                                                                  const std::string& user,
                                                                                  std::string_view storedPrefix,
                                                                                  bool isUserZTS) {
  return selectMacPaths(folder, user, storedPrefix, isUserZTS, false);
}

bool VDDatabaseWrapper::findFirst(std::string_view pattern, FoundItem& item, std::string* error) {
  searchResultSet_.reset();
  if (!database_ || !database_->isOpen()) {
    if (error) *error = "database is not open";
    return false;
  }
  searchResultSet_ = database_->executeQuery(
      "SELECT FILEPATH, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER FROM FILE_TABLE WHERE FILEPATH GLOB ? ORDER BY FILEPATH",
      {sel::globOf(pattern)});
  if (!searchResultSet_) {
    if (error) *error = database_->lastErrorMessage();
    return false;
  }
  return findNext(item, error);
}

bool VDDatabaseWrapper::findNext(FoundItem& item, std::string* error) {
  if (!searchResultSet_ || !searchResultSet_->next()) {
    searchResultSet_.reset();
    if (error) *error = sel::kNoRecords;
    return false;
  }
  item.path = searchResultSet_->stringForColumnIndex(0);
  item.modified = searchResultSet_->stringForColumnIndex(1);
  item.size = searchResultSet_->stringForColumnIndex(2);
  item.isFolder = searchResultSet_->boolForColumnIndex(3);
  return true;
}

bool VDDatabaseWrapper::vacuum(std::string_view folderName, const std::string& masterDBPath,
                               const std::string& mainDBName, std::string* error) {
  const std::string path = platform::Paths::join(platform::Paths::join(masterDBPath, folderName), mainDBName + ".dk");
  Database master(path);
  master.setLogsErrors(false);
  if (!master.openWithFlags(2) || !master.executeUpdate("VACUUM")) {
    if (error) *error = master.isOpen() ? master.lastErrorMessage() : "cannot open " + path;
    return false;
  }
  return true;
}

// --- The archive-cleanup pass ---

std::string VDDatabaseWrapper::localPathOf(std::string_view macPath, std::string_view mpcName) {
  return sel::localPathOf(macPath, mpcName);
}

void VDDatabaseWrapper::cleanupTrace(const std::string& line) const {
  if (cleanupTrace_) {
    cleanupTrace_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void VDDatabaseWrapper::waitOnClock(std::chrono::steady_clock::duration duration) const {
  const std::shared_ptr<platform::Clock> clock = clock_ ? clock_ : platform::Clock::real();
  auto woken = std::make_shared<std::promise<void>>();
  std::future<void> done = woken->get_future();
  clock->callAt(clock->now() + duration, [woken] { woken->set_value(); });
  done.wait();
}

bool VDDatabaseWrapper::appendText(const std::string& list, std::string_view text) {
  if (text.empty()) return true;
  if (list.empty()) return false;
  platform::UniqueFd fd(::open(list.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool VDDatabaseWrapper::SelectAllFilesWithPathLike(const std::string& folder, const std::string& user,
                                                   std::string_view storedPrefix, bool isUserZTS) {
  const CleanupLists& lists = cleanupLists_;
  if (lists.total.empty() || lists.deleted.empty() || lists.thumbnails.empty()) {
    cleanupTrace("The archive-cleanup lists are not set; the old database is not read");
    return false;
  }
  Database master(masterPath(folder, user));
  master.setLogsErrors(false);
  // The connection is this pass's alone, on this thread.
  if (!master.openWithFlags(sel::kReadOnly | sel::kNoMutex)) return false;

  std::string_view mpcName = mpcName_;
  while (!mpcName.empty() && mpcName.front() == '/') mpcName.remove_prefix(1);
  while (!mpcName.empty() && mpcName.back() == '/') mpcName.remove_suffix(1);

  // The rows of one append: their local paths one after another in text.
  struct Row {
    std::size_t at = 0;
    std::size_t size = 0;
    bool ours = false;  // below the machine folder: a row of another says nothing about this computer's files
    bool missing = false;
  };
  std::string text;
  std::vector<Row> batch;
  std::vector<std::string_view> asked;
  std::vector<std::size_t> askedRows;
  std::vector<LocalPathPresence::State> states;
  std::vector<std::size_t> order;
  std::string all;
  std::string gone;
  std::string thumbnails;
  std::size_t pageDeleted = 0;
  bool written = true;
  const auto pathOf = [&](const Row& row) { return std::string_view(text).substr(row.at, row.size); };

  // Asks which of the batch's paths are missing, and lists the thumbnails of those in row order.
  const auto resolve = [&](LocalPathPresence::VolumeCache& volumes) {
    asked.clear();
    askedRows.clear();
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!batch[i].ours) continue;
      asked.push_back(pathOf(batch[i]));
      askedRows.push_back(i);
    }
    states.assign(asked.size(), LocalPathPresence::State::unknown);
    presence_.statesOfPaths(asked, states, volumes);
    for (std::size_t k = 0; k < asked.size(); ++k)
      batch[askedRows[k]].missing = states[k] == LocalPathPresence::State::missing;
    for (const Row& row : batch) {
      if (!row.missing) continue;
      ++pageDeleted;
      for (const std::string& name : FileDatabaseCleanup::thumbnailNames(pathOf(row))) thumbnails.append(name) += '\n';
    }
  };
  // Each list append is one sorted run without repeats; the lists' order is not otherwise defined. The
  // paths gone are the marked ones of all paths, so one sort serves both lists.
  const auto flush = [&] {
    order.resize(batch.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return pathOf(batch[a]) < pathOf(batch[b]); });
    all.clear();
    gone.clear();
    for (std::size_t i = 0; i < order.size();) {
      const std::string_view path = pathOf(batch[order[i]]);
      bool missing = false;
      std::size_t j = i;
      for (; j < order.size() && pathOf(batch[order[j]]) == path; ++j) missing = missing || batch[order[j]].missing;
      all.append(path) += '\n';
      if (missing) gone.append(path) += '\n';
      i = j;
    }
    written = appendText(lists.deleted, gone) && written;
    written = appendText(lists.thumbnails, thumbnails) && written;
    written = appendText(lists.total, all) && written;
    text.clear();
    batch.clear();
    thumbnails.clear();
  };

  // Pages follow the row order: each starts after the last row of the one before, so no page reads again
  // what the pages before it skipped.
  std::int64_t lastRow = 0;
  std::int64_t offset = 0;
  std::string mac;
  for (;;) {
    auto rs = master.executeQuery(
        "SELECT rowid, FILEPATH FROM FILE_TABLE WHERE rowid > ? AND substr(CAST(FILEPATH AS BLOB), 1, ?) = "
        "CAST(? AS BLOB) ORDER BY rowid LIMIT ?",
        {lastRow, static_cast<std::int64_t>(storedPrefix.size()), std::string(storedPrefix), kCleanupPage});
    if (!rs) {
      cleanupTrace("The old database could not be read: " + master.lastErrorMessage());
      return false;
    }
    std::int64_t rows = 0;
    // The mount table is read again for every page.
    LocalPathPresence::VolumeCache volumes;
    while (rs->next()) {
      ++rows;
      lastRow = rs->longLongIntForColumnIndex(0);
      macPathInto(rs->textViewForColumnIndex(1), isUserZTS, mac);
      Row row;
      row.at = text.size();
      row.ours = sel::appendLocalPath(mac, mpcName, text);
      row.size = text.size() - row.at;
      if (!sel::fitsOnOneLine(pathOf(row))) {
        text.resize(row.at);
        cleanupTrace("A path of the old database holds a line break and is left out of the cleanup lists");
        continue;
      }
      batch.push_back(row);
      if (batch.size() >= kCleanupAppendAt) {
        resolve(volumes);
        flush();
      }
    }
    if (rs->lastStepCode() != 101) {
      cleanupTrace("The old database could not be read: " + master.lastErrorMessage());
      return false;
    }
    if (rows == 0) {
      cleanupTrace("Fetch completed from old db");
      break;
    }
    offset += rows;
    resolve(volumes);
    cleanupTrace("Record count for old DB: " + std::to_string(rows) + " | Deleted file count: " +
                 std::to_string(pageDeleted));
    pageDeleted = 0;
    flush();
    cleanupTrace("RowOffset for old DB: " + std::to_string(offset));
    waitOnClock(kCleanupPageWait);
  }
  return written;
}

}  // namespace velmor
