/*
 * Turns the chunk files of a search into text, lines and entries. readChunks and readChunkTexts
 * walk a folder in written order and pass each chunk to a callback; fileDictionariesOf and
 * fileDictionaries hand text or lines to the same parser.
 */
#include "daemon/legacy/LegacySearchOutputReader.h"

#include <algorithm>
#include <cctype>

#include "daemon/managers/OlderRestoreSearch.h"
#include "daemon/managers/RestoreSearchOutput.h"

namespace velmor::daemon {

void LegacySearchOutputReader::readChunks(const std::string& folder, const std::function<bool()>& shouldStop,
                                          const std::function<void(const std::vector<std::string>&)>& onLines) {
  for (const auto& name : OlderRestoreSearch::chunkFilesInWrittenOrder(folder)) {
    // Asked before the read because reading removes the file; on a stop, the remaining chunks stay
    // in the folder.
    if (shouldStop && shouldStop()) return;
    onLines(OlderRestoreSearch::readDataFromFile(folder + "/" + name));
  }
}

void LegacySearchOutputReader::readChunkTexts(const std::string& folder, const std::function<bool()>& shouldStop,
                                              const std::function<void(std::string_view)>& onText) {
  for (const auto& name : OlderRestoreSearch::chunkFilesInWrittenOrder(folder)) {
    if (shouldStop && shouldStop()) return;
    // A chunk whose text cannot be read is passed over and the next one is tried.
    if (const auto text = OlderRestoreSearch::readTextFromFile(folder + "/" + name)) onText(*text);
  }
}

std::vector<RestoreSearchEntry> LegacySearchOutputReader::fileDictionariesOf(std::string_view text) {
  // Lines that are empty or do not parse give nothing, so the text is read as it is.
  return RestoreSearchOutput::parseSearchOutput(text, false).entries;
}

std::vector<RestoreSearchEntry> LegacySearchOutputReader::fileDictionaries(const std::vector<std::string>& lines) {
  // The lines are joined again, one per line end, because the parser takes a single text.
  std::string block;
  for (const auto& line : lines) {
    if (line.empty()) continue;
    block += line;
    block += '\n';
  }
  if (block.empty()) return {};
  return RestoreSearchOutput::parseSearchOutput(block, false).entries;
}

std::vector<std::string> LegacySearchOutputReader::linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The <= lets a final line end give one more empty line: "a\nb\n" becomes "a", "b" and "", and
  // an empty text gives one empty line.
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

std::string LegacySearchOutputReader::lowered(std::string text) {
  // The unsigned char matters: tolower is undefined for negative values, which bytes above 127 can
  // be as plain char.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace velmor::daemon
