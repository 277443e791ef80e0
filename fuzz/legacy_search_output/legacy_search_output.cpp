// What an older search's utility leaves in the search folder, through the search's reader: chunk files of
// any names and texts (beside a chunk still being written and a link a user could plant), read in the order
// they were written, and their text turned into the dictionaries of the files found, also as a snapshot
// search names them. Checks what the searches rely on: each chunk is read once and removed, the one being
// written and the link's target are neither read nor removed, every file found has a name, and the lines
// of a text give the same files as the text itself.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "daemon/legacy/LegacyRemoteSearch.h"
#include "daemon/legacy/LegacySearchOutputReader.h"

namespace {

namespace fs = std::filesystem;
using velmor::daemon::LegacyRemoteSearch;
using velmor::daemon::LegacySearchOutputReader;
using velmor::daemon::RestoreSearchEntry;
using velmor::daemon::RestoreSearchEntryKey;

void check(bool condition) {
  if (!condition) std::abort();
}

std::string folder, outside;

void write(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  check(file.good());
}

void checkEntries(const std::vector<RestoreSearchEntry>& entries) {
  for (const auto& entry : entries) {
    const auto name = entry.find(RestoreSearchEntryKey::kFileName);
    check(name != entry.end() && !name->second.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/dev/shm/velmor-fuzz-search-XXXXXX";
  if (!::mkdtemp(made)) std::abort();
  folder = std::string(made) + "/search";
  outside = std::string(made) + "/elsewhere";
  fs::create_directories(folder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  write(outside, "<item fname=\"/outside/secret.txt\" size=\"1\" />\n");
  // The chunk being written and a link planted among the chunks.
  write(folder + "/.1700000000-9", "<item fname=\"/partial.txt\" />\n");
  check(::symlink(outside.c_str(), (folder + "/1700000000-99").c_str()) == 0);

  const int chunks = in.ConsumeIntegralInRange<int>(0, 5);
  std::multiset<std::string> written;
  std::set<std::string> names;
  for (int i = 0; i < chunks; ++i) {
    std::string name = in.ConsumeBool() ? std::to_string(1700000000 + in.ConsumeIntegralInRange<int>(0, 3)) + "-" +
                                              std::to_string(in.ConsumeIntegralInRange<int>(0, 12))
                                        : in.ConsumeRandomLengthString(12);
    const std::string text = in.ConsumeRandomLengthString(in.remaining_bytes() / 2 + 1);
    if (name.empty() || name.front() == '.' || name.find('/') != std::string::npos || name.find('\0') != std::string::npos ||
        name == "1700000000-99" || !names.insert(name).second)
      continue;
    write(folder + "/" + name, text);
    written.insert(text);
  }
  const std::string text = in.ConsumeRemainingBytesAsString();

  // Each chunk of the folder reaches the reader once as lines, and is gone afterwards.
  std::multiset<std::string> read;
  LegacySearchOutputReader::readChunks(folder, nullptr, [&](const std::vector<std::string>& lines) {
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
    read.insert(joined);
    checkEntries(LegacySearchOutputReader::fileDictionaries(lines));
    checkEntries(LegacyRemoteSearch::entriesFrom(lines, true));
  });
  check(read.size() == written.size());
  for (const std::string& name : names) check(!fs::exists(fs::symlink_status(folder + "/" + name)));
  check(fs::exists(folder + "/.1700000000-9"));
  check(fs::exists(outside));

  // The same chunks again, as whole texts.
  for (const std::string& name : names) write(folder + "/" + name, name);
  std::size_t texts = 0;
  LegacySearchOutputReader::readChunkTexts(folder, nullptr, [&](std::string_view chunk) {
    check(names.count(std::string(chunk)) == 1);
    ++texts;
  });
  check(texts == names.size());
  // Asked to stop, the reader takes nothing more.
  if (!names.empty()) {
    write(folder + "/" + *names.begin(), "x");
    LegacySearchOutputReader::readChunks(folder, [] { return true; }, [](const std::vector<std::string>&) { check(false); });
    check(fs::exists(folder + "/" + *names.begin()));
  }

  const auto lines = LegacySearchOutputReader::linesOf(text);
  std::string again;
  for (std::size_t i = 0; i < lines.size(); ++i) again += (i ? "\n" : "") + lines[i];
  check(again == text);
  const auto fromText = LegacySearchOutputReader::fileDictionariesOf(text);
  checkEntries(fromText);
  check(LegacySearchOutputReader::fileDictionaries(lines) == fromText);
  checkEntries(LegacyRemoteSearch::entriesFrom(std::string_view(text), true));
  check(LegacySearchOutputReader::lowered(text).size() == text.size());
  return 0;
}
