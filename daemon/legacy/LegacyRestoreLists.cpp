/*
 * Turns a restore selection into list files, written through a callback, and a Result with counts,
 * names and messages. build first checks the whole selection and finds the deepest folder its
 * files share, then searches the selected folders one by one. Names from both steps pass through
 * Batches, which groups them by source root and writes them. When a search fails with nothing
 * found, classify decides whether the error ends the whole restore.
 */
#include "daemon/legacy/LegacyRestoreLists.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "daemon/legacy/LegacyListFileWriter.h"

namespace velmor::daemon {

// Adds to the hits already there and does not clear them.
void LegacyRestoreLists::appendHits(const std::vector<RestoreSearchEntry>& files, std::vector<Hit>& hits) {
  for (const auto& file : files) {
    const auto name = file.find("FileName");
    if (name == file.end()) continue;
    const auto size = file.find("FileSize");
    // The size is read as decimal digits from the start of the text: "1024" gives 1024, and text
    // without leading digits gives 0.
    hits.push_back({name->second, size == file.end() ? 0 : std::strtoull(size->second.c_str(), nullptr, 10)});
  }
}

namespace legacy_restore_lists_detail {

// The named parts of an absolute path ("." and empty ones dropped).
std::vector<std::string> partsOf(const std::string& path) {
  // "/a//./b/" gives "a" and "b". A ".." is kept, so that listable can see and refuse it.
  std::vector<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    // The last part has no slash after it; min turns "not found" into the end of the path, which
    // also ends the loop.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  return parts;
}

// A server path a list can name: absolute, no line break, nothing that climbs.
bool listable(const std::string& path, const std::vector<std::string>& parts) {
  // A line break would split one name into two lines of a list. Only a whole ".." part is refused,
  // so "/a/..b" passes; "/" has no parts and fails.
  return !path.empty() && path.front() == '/' && path.find_first_of("\n\r") == std::string::npos && !parts.empty() &&
         std::find(parts.begin(), parts.end(), "..") == parts.end();
}

// Parts a, b, c from 1 to 3 give "b/c", with no slash in front. An empty range gives empty text,
// so a caller that puts "/" before it gets the server's root.
std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to; ++i) text += (text.empty() ? "" : "/") + parts[i];
  return text;
}

// The second argument must already be lower case. The unsigned char matters, as tolower is
// undefined for negative values.
bool containsIgnoringCase(const std::string& text, const std::string& lowered) {
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower.find(lowered) != std::string::npos;
}

// The names waiting for a list below one root, written in batches of twice the limit.
class Batches {
 public:
  // Keeps references only, so the callback and the result must outlive it.
  Batches(const LegacyRestoreLists::WriteList& write, LegacyRestoreLists::Result& result)
      : write_(write), result_(result) {}
  void add(const std::string& root, std::string name) {
    // A list has one source root, so names waiting for another root are written first.
    if (root != root_) flush();
    root_ = root;
    pending_.push_back(std::move(name));
    // With a limit of 950, a batch is full at 1900 names and is then split in two.
    if (pending_.size() >= 2 * LegacyRestoreLists::kListLimit) flush();
  }
  // The owner must call this after its last name; nothing is written on destruction.
  void flush() {
    if (pending_.empty()) return;
    const auto [one, two] = LegacyListFileWriter::split(pending_);
    for (const auto* half : {&one, &two})
      if (!half->empty())
        if (const auto list = write_(root_, *half)) result_.lists.push_back(*list);
    pending_.clear();
  }

 private:
  const LegacyRestoreLists::WriteList& write_;
  LegacyRestoreLists::Result& result_;
  std::string root_;
  std::vector<std::string> pending_;
};

// Several files may lie below the same top folder; its name is kept once, in the order first seen.
void addRestored(LegacyRestoreLists::Result& result, const std::string& name) {
  if (std::find(result.restoredNames.begin(), result.restoredNames.end(), name) == result.restoredNames.end())
    result.restoredNames.push_back(name);
}

}  // namespace legacy_restore_lists_detail

using namespace legacy_restore_lists_detail;

// The first three errors need "ERROR:" in exactly this case as well as their phrase: "ERROR:
// password mismatch" ends the restore, "error: password mismatch" gives nullopt. The flags differ
// by error, and the lists are marked for removal only on a wrong password or encryption key.
std::optional<LegacyRestoreLists::EarlyEnd> LegacyRestoreLists::classify(const std::string& error,
                                                                        const std::string& accountUser) {
  EarlyEnd end;
  const bool errorLine = error.find("ERROR:") != std::string::npos;
  if (errorLine && error.find("password mismatch") != std::string::npos) {
    end.sessionLog = "Unable to perform restore: Password mismatch.";
    end.sessionFile = "Unable to perform restore operation:  Password mismatch.";
    end.notification = "Unable to perform the restore operation. Reason: Password mismatch.";
    end.removeLists = true;
  } else if (errorLine && error.find("account has been cancelled") != std::string::npos) {
    end.sessionLog = "Unable to perform restore: account has been cancelled.";
    end.sessionFile = "Unable to perform restore :  Account has been cancelled.";
    end.notification = "Unable to connect to the server.\nReason: Account '" + accountUser + "' has been canceled.";
  } else if (errorLine && error.find("account is under maintenance") != std::string::npos) {
    end.sessionLog = "Unable to perform restore: account is under maintenance";
    end.sessionFile = "Unable to perform restore :  account is under maintenance";
    end.notification = "Unable to perform the restore operation. Reason: account is under maintenance.";
    end.underMaintenance = true;
  } else if (containsIgnoringCase(error, "encryption verification failed")) {
    // The search itself knows this text in any case; so does this test.
    end.sessionLog = "Unable to perform restore: encryption verification failed.";
    end.sessionFile = "Unable to perform restore operation:  encryption verification failed.";
    end.notification = "Unable to perform the restore operation. Reason: Encryption verification failed.";
    end.incorrectEncryptionKey = true;
    end.removeLists = true;
  } else {
    return std::nullopt;
  }
  return end;
}

LegacyRestoreLists::Result LegacyRestoreLists::build(const std::vector<LegacyRestoreEntry>& entries,
                                                     const Search& search, const WriteList& write,
                                                     const std::function<bool()>& cancelled,
                                                     const std::string& accountUser, bool mirrorPath) {
  Result result;
  // Once set, the cancelled mark stays set, so later tests see it even if the callback changes its
  // answer.
  const auto stopped = [&] {
    if (cancelled && cancelled()) result.cancelled = true;
    return result.cancelled;
  };
  if (stopped()) return result;
  Batches batches(write, result);

  // The selected files, below their common folder.
  std::vector<std::vector<std::string>> files;
  std::vector<std::string> folders;
  std::vector<std::string> root;
  for (const LegacyRestoreEntry& entry : entries) {
    const auto parts = partsOf(entry.path);
    if (!listable(entry.path, parts)) {
      result.skipped.push_back(entry.path);
      continue;
    }
    if (entry.isFolder) {
      if (mirrorPath)
        result.sessionLines.push_back("Folder not restored: a restore to the full path takes files only: " + entry.path);
      else
        folders.push_back(entry.path);
      continue;
    }
    std::vector<std::string> parent;
    // For a mirrored restore the parent stays empty, which makes the common root "/" and leaves
    // full paths as names.
    if (!mirrorPath) parent.assign(parts.begin(), parts.end() - 1);
    if (files.empty()) {
      root = parent;
    } else {
      std::size_t same = 0;
      while (same < root.size() && same < parent.size() && root[same] == parent[same]) ++same;
      // The root can only get shorter. "/a/b/x.txt" and "/a/c/y.txt" cut a, b down to a, so the
      // list has root "/a" and names "b/x.txt" and "c/y.txt". Whole parts are compared, so "/ab/x"
      // and "/ac/y" share only "/".
      root.resize(same);
    }
    files.push_back(parts);
    result.bytes += entry.size;
  }
  const std::string filesRoot = "/" + joined(root, 0, root.size());
  for (const auto& parts : files) {
    batches.add(filesRoot, joined(parts, root.size(), parts.size()));
    // This index always exists: the root is never longer than a file's parent, which is one part
    // shorter than the file.
    addRestored(result, parts[root.size()]);
    ++result.files;
  }
  batches.flush();

  // Each folder's files, below the folder's parent, so the folder itself lands in the location.
  for (const std::string& folder : folders) {
    if (stopped()) return result;
    const auto parts = partsOf(folder);
    // Folder "/a/b" gets root "/a", so its file "/a/b/c.txt" is listed as "b/c.txt".
    const std::string folderRoot = "/" + joined(parts, 0, parts.size() - 1);
    std::int64_t found = 0;
    // Captures locals by reference, so the search may use it only until it returns.
    const auto take = [&](const std::vector<Hit>& hits) {
      if (result.cancelled || (cancelled && cancelled())) {
        result.cancelled = true;
        return;
      }
      for (const Hit& hit : hits) {
        // Folders are not listed themselves; they exist in the lists only through their files.
        if (hit.name.empty() || hit.name.back() == '/') continue;
        const auto hitParts = partsOf(hit.name);
        // The length is tested before std::equal, which would otherwise read past a shorter hit.
        // Comparing parts keeps "/a/bc/x" from passing as a file of "/a/b".
        if (!listable(hit.name, hitParts) || hitParts.size() <= parts.size() ||
            !std::equal(parts.begin(), parts.end(), hitParts.begin())) {
          // What the server names outside the folder is left out; only so many are recorded.
          if (result.skipped.size() < kSkippedLimit) result.skipped.push_back(hit.name);
          continue;
        }
        batches.add(folderRoot, joined(hitParts, parts.size() - 1, hitParts.size()));
        ++found;
        ++result.files;
        result.bytes += hit.size;
      }
    };
    const std::optional<std::string> error = search(folder, take);
    // Names still waiting are not written after a cancel, though the counts already include them.
    if (result.cancelled) return result;
    batches.flush();
    if (found > 0) addRestored(result, parts.back());
    if (error && found == 0) {
      // Only a search that found nothing can end the restore here; the same error after a first
      // file counts as one failure of that folder. Lists written earlier stay in the result.
      if (auto end = classify(*error, accountUser)) {
        result.end = std::move(end);
        return result;
      }
    }
    if (error && found > 0) {
      // What was found is restored; the rest of the folder is reported, not silently dropped.
      result.sessionLines.push_back("Unable to search the whole folder for restore: " + folder + " Reason: " + *error);
      ++result.failures;
    } else if (found == 0) {
      // Also reached when a search failed without finding anything and classify did not know the
      // error.
      result.sessionLines.push_back("Empty Folder encountered for restore: " + folder);
    }
  }
  return result;
}

}  // namespace velmor::daemon
