/*
 * Loads a small XML device list into a vector of entries and saves such a vector back as a whole
 * file. Changes are made on the vector: a caller reads, passes the entries through withEntry and
 * writes the result, while replaceFormerIndexNames does its own read and write. Nothing is locked
 * between the read and the write, so a change made by someone else in that gap would be
 * overwritten.
 */
#include "common/db/LocalDBPathsFile.h"

#include <pugixml.hpp>

#include <sstream>

#include "platform/SecureFile.h"

namespace velmor {

namespace {
constexpr const char* kFormerSuffix = "_Dedup.dkenc";
constexpr const char* kIndexSuffix = ".dkenc";

// Replaces matches anywhere in the text, not just at its end, and continues behind each
// replacement.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}
}  // namespace

std::optional<std::vector<LocalDBPathsFile::Entry>> LocalDBPathsFile::read(const std::string& path) {
  // A few entries per account: anything near a megabyte is no device list.
  const auto bytes = platform::SecureFile::readAll(path, platform::SecureFile::kSmallFileBytes);
  if (!bytes) return std::nullopt;
  pugi::xml_document document;
  if (!document.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
  const pugi::xml_node list = document.child("dbpaths");
  // A list element without entries is still a device list and gives an empty vector; nullopt means
  // there was nothing usable to read.
  if (!list) return std::nullopt;
  std::vector<Entry> entries;
  // An attribute that is missing reads as "", so an incomplete element still becomes an entry.
  for (const pugi::xml_node info : list.children("dbpathinfo"))
    entries.push_back({info.attribute("serverroot").value(), info.attribute("deviceid").value(),
                       info.attribute("dbpath").value(), info.attribute("nickname").value()});
  return entries;
}

bool LocalDBPathsFile::write(const std::string& path, const std::vector<Entry>& entries) {
  pugi::xml_document document;
  pugi::xml_node list = document.append_child("dbpaths");
  for (const Entry& entry : entries) {
    pugi::xml_node info = list.append_child("dbpathinfo");
    info.append_attribute("serverroot") = entry.serverRoot.c_str();
    info.append_attribute("deviceid") = entry.deviceId.c_str();
    info.append_attribute("dbpath") = entry.dbPath.c_str();
    info.append_attribute("nickname") = entry.nickName.c_str();
  }
  std::ostringstream text;
  // One element per line, no declaration: the layout readers of the older form expect.
  document.save(text, " ", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return platform::SecureFile::writeAtomically(path, text.str(), 0644).ok();
}

std::vector<LocalDBPathsFile::Entry> LocalDBPathsFile::withEntry(const std::vector<Entry>& entries,
                                                                 const Entry& entry) {
  // The server root is the key: adding a new entry for A to the list A, B gives B, A, with the new
  // entry last.
  std::vector<Entry> out;
  for (const Entry& other : entries)
    if (other.serverRoot != entry.serverRoot) out.push_back(other);
  out.push_back(entry);
  return out;
}

bool LocalDBPathsFile::replaceFormerIndexNames(const std::string& path) {
  auto entries = read(path);
  if (!entries) return false;
  bool changed = false;
  for (Entry& entry : *entries) {
    const std::string before = entry.dbPath;
    // For example, "/x/pc_Dedup.dkenc" becomes "/x/pc.dkenc". The new name does not contain the
    // former suffix, so a second run finds nothing to change.
    replaceAll(entry.dbPath, kFormerSuffix, kIndexSuffix);
    changed = changed || entry.dbPath != before;
  }
  // An unchanged list is not written again, so the file stays untouched and the answer is true.
  return !changed || write(path, *entries);
}

}  // namespace velmor
