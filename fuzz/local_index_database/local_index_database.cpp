// A device index database as root finds it on a drive a user brings: the input becomes the index file and
// is opened and read the way the daemon does, through the per-job handle and the shared queue. The first
// byte chooses the form of the rest: as it is (bytes of a keyed file, or of anything else), or a plain
// SQLite file that is keyed first, so that its schema and rows reach the readers. Its second bit says
// whether the account deduplicates. Keys are derived with one round, not the library's many (only the
// time an open takes differs). Checks: each read answers its callback exactly once, with records or an
// error, never both.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/db/Database.h"
#include "common/db/DatabaseKey.h"
#include "common/db/LocalDBQueueWrapper.h"
#include "common/db/LocalIndexSchema.h"
#include "common/db/LocalVDDatabaseWrapper.h"
#include "platform/SecureFile.h"

namespace {

namespace fs = std::filesystem;

std::string folder;     // the drive's index folder
std::string indexPath;  // "<folder>/acct.dkenc"
std::string plainPath;

void check(bool condition) {
  if (!condition) std::abort();
}

void removeDatabase(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
}

// The plain file keyed with the system's key into the index; false when SQLite will not read it.
bool keyedCopy(const std::string& plain, const std::string& keyed) {
  velmor::Database source(plain);
  source.setLogsErrors(false);
  source.setBusyRetryTimeout(0);
  if (!source.openWithOutKey()) return false;
  const auto key = velmor::DatabaseKey::value();
  if (!key) std::abort();
  const bool made = source.executeUpdate("ATTACH DATABASE ? AS keyed KEY ?", {keyed, *key}) &&
                    source.executeUpdate("SELECT sqlcipher_export('keyed')");
  source.executeUpdate("DETACH DATABASE keyed");
  source.close();
  return made;
}

// Calls a read and checks that its callback came once, with records or an error.
template <typename Read>
void readOnce(Read read) {
  int calls = 0;
  read([&calls](std::vector<velmor::LocalIndexResultRecord> records, std::optional<std::string> error) {
    ++calls;
    check(!error || records.empty());
  });
  check(calls == 1);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/dev/shm/velmor-fuzz-index-XXXXXX";
  if (!::mkdtemp(made)) std::abort();
  folder = std::string(made) + "/drive/acct";
  fs::create_directories(folder);
  indexPath = folder + "/acct.dkenc";
  plainPath = std::string(made) + "/plain.db";
  // The key of every keyed open comes from the settings file, as on a machine.
  const std::string settings = std::string(made) + "/settings.plist";
  if (!platform::SecureFile::writeAtomically(settings,
                                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                             "<key>DatabaseKey</key><string>fuzz-index-key</string></dict></plist>\n",
                                             0600))
    std::abort();
  ::setenv("VELMOR_SETTINGS_FILE", settings.c_str(), 1);
  // Every keyed open derives its key afresh, some 0.2 s each with the library's default work: one round
  // (for every database of this process, the harness's own keyed copies too) leaves the file format and
  // the readers as they are and the fuzzer fast.
  velmor::Database defaults(std::nullopt);
  if (!defaults.openWithOutKey() || !defaults.executeQuery("PRAGMA cipher_default_kdf_iter = 1")) std::abort();
  velmor::LocalIndexSchema::setTraceSink([](velmor::LocalIndexSchema::Trace, const std::string& line) {
    volatile std::size_t length = line.size();
    (void)length;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t form = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  removeDatabase(indexPath);
  removeDatabase(plainPath);
  if (form & 1) {
    if (!platform::SecureFile::writeAtomically(plainPath, bytes, 0600)) std::abort();
    if (!keyedCopy(plainPath, indexPath)) return 0;
  } else if (!platform::SecureFile::writeAtomically(indexPath, bytes, 0600)) {
    std::abort();
  }
  const bool dedup = (form & 2) != 0;

  velmor::LocalVDDatabaseWrapper handle;
  handle.setIsDedupServer(dedup);
  handle.setMissingIndex(velmor::LocalVDDatabaseWrapper::MissingIndex::refuse);
  handle.setPause([](std::chrono::milliseconds) {});
  if (handle.initializeDatabaseAtPath(folder, "acct", true)) {
    readOnce([&](auto done) { handle.fetchChildrenForPath("", done); });
    readOnce([&](auto done) { handle.fetchChildrenForPath("a/b", done); });
    readOnce([&](auto done) { handle.searchForKeyInsidePath("a", "/", done); });
    readOnce([&](auto done) {
      handle.searchForKeyInsidePath("*.t_t", "/a", done, velmor::LocalIndexReads::KeyForm::starWildcard);
    });
    readOnce([&](auto done) { handle.searchEncryptedNameInsidePath("/a", done); });
    readOnce([&](auto done) { handle.searchEncryptedNameForPaths("/a", {"b", "c.txt"}, done); });
    readOnce([&](auto done) { handle.getProperties("/a/b", true, done); });
    readOnce([&](auto done) { handle.getProperties("/a", false, done); });
    (void)handle.getAllFilesInside("/");
    (void)handle.doesFileExistOnPortable("/a/b");
    (void)handle.searchTimeMachineFolderForPath("/a");
    readOnce([&](auto done) { handle.renameFile("/a/b", "/a/c", done); });
    readOnce([&](auto done) { handle.renameFolder("/a", "/d", done); });
  }
  handle.closeDatabase();

  velmor::LocalDBQueueWrapper queue(indexPath, dedup);
  const platform::PlistDict requests[] = {
      {{"operationType", 5}, {"data", "/a"}},
      {{"operationType", 4}, {"data", platform::PlistDict{{"SearchKey", "b"}, {"PathRootForSearch", "/"}}}},
      {{"operationType", 3}, {"data", platform::PlistDict{{"a", platform::PlistArray{"b", "c"}}}}},
      {{"operationType", 2}, {"data", platform::PlistDict{{"RootPath", "/a"}, {"folderVersionInfo", "1"}}}},
  };
  for (const auto& request : requests)
    readOnce([&](auto done) { check(queue.selectQueryLocalDatabase(request, done)); });
  return 0;
}
