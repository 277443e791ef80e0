// Server listings and the utility's output lines through every reader of DKUtilityListings. Checks what
// the callers rely on: every entry's name is safe to join to a local folder and names one item (no "/"),
// hidden names stay out unless asked for, a safe join stays inside its root, the name cutters answer a
// piece of the line with its delimiters, and the reorders keep every entry.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/foundation/DKUtilityListings.h"

namespace {

namespace U = velmor::DKUtility;

void check(bool condition) {
  if (!condition) std::abort();
}

void checkEntries(const std::vector<U::ServerFileEntry>& entries, bool hiddenAllowed) {
  for (const auto& entry : entries) {
    check(U::isSafeServerName(entry.filePath));
    check(entry.filePath.find('/') == std::string::npos);
    check(entry.filePath != "." && entry.filePath != "..");
    if (!hiddenAllowed) check(entry.filePath.front() != '.');
  }
  // Both reorders work in place, so each gets its own copy and the untouched list stays as the
  // reference to compare with.
  auto reordered = entries;
  U::moveSnapshotFoldersToTop(reordered);
  auto sorted = entries;
  U::sortMacFoldersInSnapshots(sorted);
  for (auto* changed : {&reordered, &sorted}) {
    check(changed->size() == entries.size());
    // Duplicates are counted too: turning {a, a, b} into {a, b, b} keeps the size but is no
    // permutation, so it fails here.
    check(std::is_permutation(changed->begin(), changed->end(), entries.begin(), entries.end()));
  }
  // Everything from the first entry without the prefix onwards must lack it as well. The order
  // "BackUp_nightly.1", "a", "BackUp_nightly.2" fails on its third entry. If every entry has the
  // prefix, the range left to test is empty and the check passes.
  const auto firstOther = std::find_if(reordered.begin(), reordered.end(), [](const U::ServerFileEntry& e) {
    return e.filePath.rfind("BackUp_nightly", 0) != 0;
  });
  check(std::none_of(firstOther, reordered.end(), [](const U::ServerFileEntry& e) {
    return e.filePath.rfind("BackUp_nightly", 0) == 0;
  }));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    out.push_back(text.substr(start, end - start));
  // The rest after the last newline is added even when it is empty: "a\n" gives "a" and "", and an
  // empty text gives one empty line, so the readers get at least one line for any input.
  out.push_back(text.substr(start));
  return out;
}

// An empty piece means the cutter found no name and is accepted. The minimum of two characters
// stops a lone quote from counting as both its opening and closing delimiter.
void checkEnclosed(const std::string& line, const std::string& piece, char open, char close) {
  if (piece.empty()) return;
  check(piece.size() >= 2 && piece.front() == open && piece.back() == close);
  check(line.find(piece) != std::string::npos);
}

void cutters(const std::string& line) {
  const std::string zts = U::getZtsOutFileName(line);
  if (!zts.empty() && zts.front() == '[') checkEnclosed(line, zts, '[', ']');
  else checkEnclosed(line, zts, '"', '"');
  const std::string special = U::getZtsOutSpecialFileName(line);
  check(special.empty() || (special.front() == '[' && line.ends_with(special)));
  const std::string quoted = U::getFileName(line);
  check(quoted.empty() || (quoted.front() == '"' && quoted.back() == '"' && line.find(quoted) != std::string::npos));
  const int at = U::LocateCharecter(line, '[');
  // -1 is the answer for "not found" and has to be tested first, since cast to size_t it would
  // index far outside the line.
  check(at == -1 || line[static_cast<std::size_t>(at)] == '[');
}

void outputLines(const std::string& line) {
  (void)U::parsedEntriesForOutputInfoSearch1(line);
  (void)U::parsedEntriesForOutputInfoSearch(line, true);
  (void)U::parsedEntriesForOutputInfoSearch(line, false);
  (void)U::parsedEntriesForOutputInfoSearch(line);
  const auto info = U::parsedEntriesForInfo(line);
  check(info.filePath.has_value());
  if (const auto name = U::parseError(line)) check(line.find(*name) != std::string::npos);
  cutters(line);
}

// The two splitters must agree. Without the marker there is neither version nor label and an inner
// path is required; with it, the label equals the version and the inner path may be absent. An
// inner path starts with "/" even when the input was empty or had no slash.
void snapshotPaths(const std::string& path) {
  const std::string version = U::snapshotVersion(path);
  const auto [label, inner] = U::parentFolderAndFilePath(path);
  if (path.find("BackUp_nightly.") == std::string::npos) {
    check(version.empty() && label.empty() && inner.has_value());
  } else {
    check(label == version);
  }
  if (inner) check(inner->front() == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The provider takes integers and booleans from the end of the data, so the text stays one
  // unbroken run at the front. Changing the order or number of these draws changes what saved
  // inputs mean.
  const int reader = in.ConsumeIntegralInRange<int>(0, 4);
  const bool hidden = in.ConsumeBool();
  const std::string folder = in.ConsumeBool() ? "/" : "/Users/ann/Docs";
  const std::string text = in.ConsumeRemainingBytesAsString();
  // Many inputs run in one process, so the reset comes before any reader to keep a result from
  // depending on earlier inputs.
  U::resetServerListingsForTesting();

  switch (reader) {
    case 0:
      checkEntries(U::collectServerFiles(text, hidden), hidden);
      break;
    case 1:
      // This reader has no switch for hidden names, so a name with a leading dot is a failure
      // whatever was drawn.
      checkEntries(U::collectZTSServerFiles(folder, text), false);
      break;
    case 2:
      for (const auto& line : lines(text)) outputLines(line);
      break;
    case 3:
      snapshotPaths(text);
      break;
    case 4: {
      // Only the first newline cuts: "/a/b\nc" joins "c" to "/a/b", and later newlines stay in the
      // name. Without one, the whole text is the name and the drawn folder is the root.
      const std::size_t cut = text.find('\n');
      const std::string root = cut == std::string::npos ? folder : text.substr(0, cut);
      const std::string name = cut == std::string::npos ? text : text.substr(cut + 1);
      if (const auto joined = U::safeJoin(root, name)) {
        check(U::isSafeServerName(name));
        check(joined->ends_with("/" + name));
        // Trailing slashes of the root are dropped before the prefix test: "/a//" becomes "/a". A
        // root of slashes alone, or an empty one, becomes an empty prefix, which any result
        // satisfies.
        check(joined->rfind(root.substr(0, root.find_last_not_of('/') + 1), 0) == 0);
      }
      break;
    }
  }
  return 0;
}
