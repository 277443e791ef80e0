// Reads the chunk files the command runner writes during an older search: in the order they were written,
// each removed once read (never through a link), stopping before the next file when asked; and turns their
// lines into the dictionaries of the files found (folders and lines that do not parse are dropped).
// Stateless; safe from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/managers/RestoreSearchEntry.h"

namespace velmor::daemon {

class LegacySearchOutputReader {
 public:
  // Hands the lines of each chunk of the folder to onLines; shouldStop is asked before every file.
  static void readChunks(const std::string& folder, const std::function<bool()>& shouldStop,
                         const std::function<void(const std::vector<std::string>&)>& onLines);
  // Hands the whole text of each chunk of the folder to onText, the same way.
  static void readChunkTexts(const std::string& folder, const std::function<bool()>& shouldStop,
                             const std::function<void(std::string_view)>& onText);
  // The dictionaries of the files of a text of lines, as fileDictionaries gives them.
  static std::vector<RestoreSearchEntry> fileDictionariesOf(std::string_view text);
  // "FileName", "VersionInfo", "FileSize", "FileModificationDate", "ThumbnailStatus", "InTrash", "RefId".
  static std::vector<RestoreSearchEntry> fileDictionaries(const std::vector<std::string>& lines);
  // The text's lines without their line ends (a text without one is one line).
  static std::vector<std::string> linesOf(const std::string& text);
  // ASCII letters made small, as the service's user names are written in command lines.
  static std::string lowered(std::string text);
};

}  // namespace velmor::daemon
