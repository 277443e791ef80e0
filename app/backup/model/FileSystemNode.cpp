/*
 * Builds the table rows, carries them to and from a property-list dictionary, and orders them in
 * pairs. The size, version and date orders work out their numbers from the rows' texts at each
 * comparison, through getFileSize or EntryComparisons. Their descending forms negate the ascending
 * result, so ties stay ties. Where the kind flag counts, rows of different kinds are either put
 * files first or declared equal, depending on the column.
 */
#include "app/backup/model/FileSystemNode.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "app/backup/model/EntryComparisons.h"
#include "platform/Paths.h"

namespace velmor::app {

namespace {

std::string textOf(const platform::PlistDict& archive, const char* key) {
  const auto it = archive.find(key);
  if (it == archive.end() || !it->second.isString()) return {};
  return *it->second.asString();
}

}  // namespace

FileSystemNode::FileSystemNode(std::string_view filePath, std::string fileSize, std::string modificationDate,
                               bool fileType, std::string version)
    : fullPath(filePath),
      relativePath(platform::Paths::lastComponent(filePath)),
      fileSize(std::move(fileSize)),
      modificationDate(std::move(modificationDate)),
      fileVersion(std::move(version)),
      isAFile(fileType) {}

platform::PlistDict FileSystemNode::encodeWithCoder() const {
  platform::PlistDict archive{{"fullPath", fullPath},          {"relativePath", relativePath},
                              {"fileSize", fileSize},          {"modificationDate", modificationDate},
                              {"fileVersion", fileVersion},    {"isAFile", isAFile},
                              {"checkBoxState", checkBoxState}};
  // The key is left out rather than written as 0, so a reader can tell an unknown size from an
  // empty file.
  if (sizeInBytes) archive.emplace("sizeInBytes", *sizeInBytes);
  return archive;
}

FileSystemNode FileSystemNode::initWithCoder(const platform::PlistDict& archive) {
  FileSystemNode node;
  node.fullPath = textOf(archive, "fullPath");
  node.relativePath = textOf(archive, "relativePath");
  node.fileSize = textOf(archive, "fileSize");
  node.modificationDate = textOf(archive, "modificationDate");
  node.fileVersion = textOf(archive, "fileVersion");
  if (const auto it = archive.find("isAFile"); it != archive.end()) node.isAFile = it->second.boolValue();
  if (const auto it = archive.find("checkBoxState"); it != archive.end()) {
    node.checkBoxState = it->second.intValue();
  }
  // A number is required: a text under this key leaves sizeInBytes unset, where a plain intValue
  // would make the size look known.
  if (const auto it = archive.find("sizeInBytes");
      it != archive.end() && (it->second.isInteger() || it->second.isReal())) {
    node.sizeInBytes = it->second.intValue();
  }
  return node;
}

// mSize, encFileName, folderID and mpcName come out at their defaults here, unlike with the
// ordinary copy constructor, which takes them along.
FileSystemNode FileSystemNode::copy() const {
  FileSystemNode node;
  node.fullPath = fullPath;
  node.relativePath = relativePath;
  node.fileSize = fileSize;
  node.modificationDate = modificationDate;
  node.fileVersion = fileVersion;
  node.isAFile = isAFile;
  node.checkBoxState = checkBoxState;
  node.sizeInBytes = sizeInBytes;
  return node;
}

int FileSystemNode::compare(const FileSystemNode& other) const {
  if (isAFile == other.isAFile) return 0;
  return isAFile ? -1 : 1;
}

int FileSystemNode::compareParentFolderPath(const FileSystemNode& other) const {
  return EntryComparisons::compareValues(platform::Paths::parent(fullPath),
                                         platform::Paths::parent(other.fullPath));
}

int FileSystemNode::compareName(const FileSystemNode& other, bool ascending) const {
  // Settled before ascending is looked at, so rows with isAFile set stay in front in both
  // directions. Negating this result too would move them to the end.
  if (isAFile != other.isAFile) return isAFile ? -1 : 1;
  const int order = EntryComparisons::compareCaseInsensitive(fullPath, other.fullPath);
  return ascending ? order : -order;
}
int FileSystemNode::compareNameAscending(const FileSystemNode& other) const {
  return compareName(other, true);
}
int FileSystemNode::compareNameDescending(const FileSystemNode& other) const {
  return compareName(other, false);
}

int FileSystemNode::compareSizeTexts(const FileSystemNode& a, const FileSystemNode& b,
                                     const std::string& aText, const std::string& bText) {
  if (a.isAFile != b.isAFile) return 0;
  // Compared as byte counts, not as texts: "2 MB" is 2097152 and sorts after "900 KB", which is
  // 921600.
  return EntryComparisons::compareValues(getFileSize(aText), getFileSize(bText));
}
int FileSystemNode::compareSizeAscending(const FileSystemNode& other) const {
  // Reads the size from fileVersion; the search orders below read fileSize instead.
  return compareSizeTexts(*this, other, fileVersion, other.fileVersion);
}
int FileSystemNode::compareSizeDescending(const FileSystemNode& other) const {
  return -compareSizeAscending(other);
}
int FileSystemNode::compareSizeForSearchAscending(const FileSystemNode& other) const {
  return compareSizeTexts(*this, other, fileSize, other.fileSize);
}
int FileSystemNode::compareSizeForSearchDescending(const FileSystemNode& other) const {
  return -compareSizeForSearchAscending(other);
}

int FileSystemNode::compareVersionForSearchAscending(const FileSystemNode& other) const {
  if (!isAFile || !other.isAFile) return 0;
  // Read as numbers, so version "10" comes after "9"; as texts it would come before.
  return EntryComparisons::compareValues(EntryComparisons::leadingInteger(fileVersion),
                                         EntryComparisons::leadingInteger(other.fileVersion));
}
int FileSystemNode::compareVersionForSearchDescending(const FileSystemNode& other) const {
  return -compareVersionForSearchAscending(other);
}

int FileSystemNode::compareDateAscending(const FileSystemNode& other) const {
  if (isAFile != other.isAFile) return 0;
  return EntryComparisons::compareDateTexts(modificationDate, other.modificationDate);
}
int FileSystemNode::compareDateDescending(const FileSystemNode& other) const {
  return -compareDateAscending(other);
}

std::uint64_t FileSystemNode::getFileSize(std::string_view sizeText) {
  if (EntryComparisons::leadingInteger(sizeText) == 0) return 0;
  const auto blank = sizeText.find(' ');
  // A text without a blank is all number and no unit, so "12" is 12 bytes. The copy gives strtod
  // the terminated string it needs.
  const std::string number(sizeText.substr(0, blank));
  const std::string_view unit =
      blank == std::string_view::npos ? std::string_view() : sizeText.substr(blank + 1);
  double bytes = std::strtod(number.c_str(), nullptr);
  // Just the first word after the number counts as the unit, and one that matches none below
  // leaves the number as bytes.
  const auto end = unit.find(' ');
  const std::string_view first = unit.substr(0, end);
  // Units are steps of 1024 and are matched in capitals: "2 GB" gives 2147483648.
  if (first == "TB") {
    bytes *= 1024.0 * 1024.0 * 1024.0 * 1024.0;
  } else if (first == "GB") {
    bytes *= 1024.0 * 1024.0 * 1024.0;
  } else if (first == "MB") {
    bytes *= 1024.0 * 1024.0;
  } else if (first == "KB") {
    bytes *= 1024.0;
  }
  // A negative or oversized number has no byte count: held to the unsigned range instead of undefined.
  if (!(bytes > 0)) return 0;
  // As a double the constant rounds to 2^64, one past the largest result, so equality has to be
  // caught here too: the cast is undefined from that value on.
  if (bytes >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace velmor::app
