// A local device list file ("dbpaths.xml") through its reader, writer and index-name rewrite. Checks:
// what is read, written and read again is the same list; adding an entry keeps the others of other
// server roots in order; the rewrite changes only dbpath values and leaves no entry behind.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/db/LocalDBPathsFile.h"
#include "platform/SecureFile.h"

namespace {

using velmor::LocalDBPathsFile;

std::string inputFile;
std::string copyFile;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/dev/shm/velmor-fuzz-dbpaths-XXXXXX";
  if (!::mkdtemp(folder)) std::abort();
  inputFile = std::string(folder) + "/dbpaths.xml";
  copyFile = std::string(folder) + "/copy.xml";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (!platform::SecureFile::writeAtomically(inputFile, bytes, 0600).ok()) std::abort();
  const auto entries = LocalDBPathsFile::read(inputFile);
  if (!entries) {
    check(!LocalDBPathsFile::replaceFormerIndexNames(inputFile));
    return 0;
  }

  check(LocalDBPathsFile::write(copyFile, *entries));
  const auto again = LocalDBPathsFile::read(copyFile);
  check(again && *again == *entries);

  if (!entries->empty()) {
    const auto added = LocalDBPathsFile::withEntry(*entries, entries->front());
    check(!added.empty() && added.back() == entries->front());
    for (std::size_t i = 0; i + 1 < added.size(); ++i) check(added[i].serverRoot != entries->front().serverRoot);
  }

  check(LocalDBPathsFile::replaceFormerIndexNames(inputFile));
  const auto rewritten = LocalDBPathsFile::read(inputFile);
  check(rewritten && rewritten->size() == entries->size());
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& before = (*entries)[i];
    const auto& after = (*rewritten)[i];
    check(after.serverRoot == before.serverRoot && after.deviceId == before.deviceId &&
          after.nickName == before.nickName);
    check(after.dbPath.size() <= before.dbPath.size());
  }
  return 0;
}
