// Turns a server listing into record-database rows. The older route's listing file comes in pieces of a
// recursive long directory listing: blocks separated by an empty line, each headed by its folder, regular
// files on lines beginning with "-". Pieces may end inside a block or inside a multi-byte character; each
// row comes out once, and a folder's rows are always handed over whole, in one write, once its block has
// ended. The storage-service route gives the storage utility's bracketed search lines instead. Files below
// the service's log folder are never listed. One object per listing; one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::daemon {

struct ListedRow {
  std::string recordPath;  // FILEPATH
  std::string modified;    // FILE_LMD
  double size = 0;         // FILE_SIZE
};

class ServerListingParser {
 public:
  // Each call is one write (one transaction) of whole folders.
  using Write = std::function<void(const std::vector<ListedRow>& rows)>;
  static constexpr std::size_t kLinesPerWrite = 1000;

  ServerListingParser(Write write, bool storageService);

  // One piece of the listing file.
  void didReadData(std::string_view piece);
  // The end of the file: the last block is written.
  void finish();

  // The listing said "Invalid account.": it is no listing of the account at all.
  bool invalidAccount() const { return invalidAccount_; }
  // Bytes that never formed a character were left at the end.
  bool cutShort() const { return !pendingBytes_.empty(); }

  // The folder of a block's header line: "/" and the pieces from the sixth "/"-separated one on, without
  // the header's closing character; "/" for fewer than six pieces.
  static std::string folderOfHeader(std::string_view line);
  // The row of a file line in that folder; nullopt when it lacks a name, a size or a modification text.
  static std::optional<ListedRow> rowOfLine(const std::string& folder, std::string_view line, bool storageService);
  // Rows of the storage utility's bracketed search lines.
  static std::vector<ListedRow> searchRows(std::string_view text, bool storageService);
  // The row of one such line; nullopt for a line that names no file to record.
  static std::optional<ListedRow> searchRowOfLine(std::string_view line, bool storageService);
  static bool isLogFolder(std::string_view path);

 private:
  void take(std::string text);
  void writeBlocks(const std::vector<std::string>& blocks, bool final);
  void writeWaiting();

  Write write_;
  bool storageService_;
  std::string remnant_;
  std::string pendingBytes_;
  bool invalidAccount_ = false;
  std::size_t insertedFilesCount_ = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> waiting_;  // folder, its file lines
};

}  // namespace velmor::daemon
