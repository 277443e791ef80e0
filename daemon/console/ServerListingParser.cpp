#include "daemon/console/ServerListingParser.h"

#include <cstdlib>

#include "common/foundation/DKUtilityListings.h"
#include "daemon/console/RecordPathForms.h"

namespace velmor::daemon {

namespace listing_parser_detail {

constexpr std::string_view kLogFolder = "backup_restore_logs_do_not_delete";

std::vector<std::string> splitAt(std::string_view text, std::string_view separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t hit = text.find(separator, start);
    if (hit == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, hit - start));
    start = hit + separator.size();
  }
}

// Bytes at the end that begin a UTF-8 character the piece does not finish.
std::size_t incompleteTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t length = 1;
    if ((c & 0xE0) == 0xC0)
      length = 2;
    else if ((c & 0xF0) == 0xE0)
      length = 3;
    else if ((c & 0xF8) == 0xF0)
      length = 4;
    return length > back ? back : 0;
  }
  return 0;
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace listing_parser_detail

ServerListingParser::ServerListingParser(Write write, bool storageService)
    : write_(std::move(write)), storageService_(storageService) {}

bool ServerListingParser::isLogFolder(std::string_view path) {
  return path.find(listing_parser_detail::kLogFolder) != std::string_view::npos;
}

std::string ServerListingParser::folderOfHeader(std::string_view line) {
  const auto pieces = listing_parser_detail::splitAt(line, "/");
  if (pieces.size() < 6) return "/";
  std::string folder = "/";
  for (std::size_t i = 5; i < pieces.size(); ++i) folder += (i > 5 ? "/" : "") + pieces[i];
  if (!folder.empty() && folder.size() > 1) folder.pop_back();
  return folder;
}

std::optional<ListedRow> ServerListingParser::rowOfLine(const std::string& folder, std::string_view line,
                                                        bool storageService) {
  // Columns are the pieces between single blanks, a run of blanks counting once; the name keeps the
  // line's own text from where it starts, blanks included.
  std::optional<std::string> size, modified, name;
  std::size_t column = 0, at = 0;
  while (at < line.size()) {
    if (line[at] == ' ') {
      ++at;
      continue;
    }
    const std::size_t end = std::min(line.find(' ', at), line.size());
    const std::string_view piece = line.substr(at, end - at);
    if (column == 4) size = std::string(piece);
    if (column == 5) modified = std::string(piece);
    if (column == 7 && piece.size() >= 6) {
      name = std::string(line.substr(at + 5));
      break;
    }
    if (column == 8) {
      name = std::string(line.substr(at));
      break;
    }
    ++column;
    at = end;
  }
  if (!name || name->empty() || !size || !modified) return std::nullopt;
  char* end = nullptr;
  const double bytes = std::strtod(size->c_str(), &end);
  if (end == size->c_str()) return std::nullopt;
  const std::string serverPath = RecordPathForms::joiningComponents(folder, *name);
  return ListedRow{RecordPathForms::recordForm(serverPath, storageService), *modified, bytes};
}

std::vector<ListedRow> ServerListingParser::searchRows(std::string_view text, bool storageService) {
  std::vector<ListedRow> rows;
  for (const std::string& line : listing_parser_detail::splitAt(text, "\n"))
    if (auto row = searchRowOfLine(line, storageService)) rows.push_back(std::move(*row));
  return rows;
}

std::optional<ListedRow> ServerListingParser::searchRowOfLine(std::string_view line, bool storageService) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const auto fields = DKUtility::parsedEntriesForOutputInfoSearch1(line);
  if (!fields || !fields->filePath || !fields->fileModifiedDate || fields->filePath->empty()) return std::nullopt;
  if (*fields->filePath == "." || isLogFolder(*fields->filePath)) return std::nullopt;
  const double size = fields->fileSize ? std::strtod(fields->fileSize->c_str(), nullptr) : 0;
  return ListedRow{RecordPathForms::recordForm(*fields->filePath, storageService), *fields->fileModifiedDate, size};
}

void ServerListingParser::didReadData(std::string_view piece) {
  if (piece.empty()) {
    finish();
    return;
  }
  pendingBytes_.append(piece);
  const std::size_t tail = listing_parser_detail::incompleteTail(pendingBytes_);
  std::string text = pendingBytes_.substr(0, pendingBytes_.size() - tail);
  pendingBytes_.erase(0, pendingBytes_.size() - tail);
  if (listing_parser_detail::trimmed(text) == "Invalid account.") invalidAccount_ = true;
  take(std::move(text));
}

void ServerListingParser::take(std::string text) {
  text = remnant_ + text;
  remnant_.clear();
  auto blocks = listing_parser_detail::splitAt(text, "\n\n");
  remnant_ = std::move(blocks.back());
  blocks.pop_back();
  writeBlocks(blocks, false);
}

void ServerListingParser::finish() {
  if (invalidAccount_) return;
  const auto blocks = listing_parser_detail::splitAt(remnant_, "\n\n");
  remnant_.clear();
  writeBlocks(blocks, true);
}

void ServerListingParser::writeWaiting() {
  std::vector<ListedRow> rows;
  for (const auto& [folder, lines] : waiting_) {
    if (isLogFolder(folder)) continue;
    for (const std::string& line : lines)
      if (auto row = rowOfLine(folder, line, storageService_)) rows.push_back(std::move(*row));
  }
  waiting_.clear();
  insertedFilesCount_ = 0;
  if (!rows.empty() && write_) write_(rows);
}

void ServerListingParser::writeBlocks(const std::vector<std::string>& blocks, bool final) {
  if (invalidAccount_) return;
  for (const std::string& block : blocks) {
    std::optional<std::string> folder;
    std::vector<std::string> lines;
    for (const std::string& line : listing_parser_detail::splitAt(block, "\n")) {
      if (line.empty()) continue;
      if (!folder) folder = folderOfHeader(line);
      if (line.front() != '-') continue;
      lines.push_back(line);
      // Only folders whose block has ended are written, so a folder never spans two writes.
      if (++insertedFilesCount_ >= kLinesPerWrite) writeWaiting();
    }
    if (!lines.empty()) {
      bool replaced = false;
      for (auto& entry : waiting_)
        if (entry.first == *folder) {
          entry.second = std::move(lines);
          replaced = true;
        }
      if (!replaced) waiting_.emplace_back(*folder, std::move(lines));
    }
    if (final) writeWaiting();
  }
}

}  // namespace velmor::daemon
