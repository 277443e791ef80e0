// One progress line of a file, in the bracketed ten-column form or as one XML element, always at least 76
// characters long (the daemon ignores shorter lines). A value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace standin {

struct ProgressLine {
  // What a run to a local destination adds for the destination's index.
  struct Portable {
    std::string fileVersion, mpc, encName, folderId, modTime, checksum;
  };

  std::uint64_t offset = 0;       // bytes of the file so far; on a finished line the file's stored size
  std::uint64_t size = 0;         // the file's size
  std::uint64_t transferred = 0;  // bytes this run has sent so far
  std::uint64_t totalSize = 0;    // size of every listed file
  std::uint64_t cumulativeSize = 0;  // size of the files handled so far, this one included
  int percent = 0;
  std::string type;  // "FULL", "INCREMENTAL" or "FILE IN SYNC"
  std::string name;
  std::optional<Portable> portable;

  std::string format(bool xml) const;

  static constexpr std::size_t kMinimumCharacters = 76;
  // Characters of UTF-8 text (lead bytes), a lower bound also when bytes are read one character each.
  static std::size_t characters(const std::string& text);
};

// Text made safe for an XML attribute value: markup characters and control characters (as numeric
// references) are escaped.
std::string xmlEscaped(const std::string& text);

}  // namespace standin
