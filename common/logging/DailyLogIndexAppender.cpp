/*
 * Builds the new content of a day's index in memory and swaps it in whole. append takes the lock,
 * reads the current file under a size cap, lets appendedText choose between joining and starting
 * afresh, moves a damaged file aside and then writes. The choice itself touches no disk. The
 * record goes in as given, so callers must pass its values through escaped or cdata beforehand.
 */
#include "common/logging/DailyLogIndexAppender.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/foundation/XmlEscaping.h"
#include "common/logging/LogParseOperation.h"
#include "platform/LockedPlist.h"

namespace velmor {

std::string DailyLogIndexAppender::escaped(std::string_view text) { return escapedXmlAttributeValue(text); }

std::string DailyLogIndexAppender::cdata(std::string_view text) {
  std::string out = "<![CDATA[";
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find("]]>", pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    // The "]]" ends one section and the ">" begins the next, so neither holds the full terminator
    // and a parser joins them back into the same text.
    out += "]]]]><![CDATA[>";
    pos = hit + 3;
  }
  out.append(text.substr(pos));
  return out + "]]>";
}

DailyLogIndexAppender::Appended DailyLogIndexAppender::appendedText(const std::optional<std::string>& existing,
                                                                    std::string_view record,
                                                                    std::string_view newFileStart,
                                                                    std::string_view afterAppend) {
  if (!existing) return {std::string(newFileStart) + std::string(record), false};
  // The writers leave a blank and a line end before the closing tag, or CR LF after it.
  std::string text = *existing;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
    text.pop_back();
  const std::string_view closing = kClosing;
  // An existing but empty file fails this test and counts as damaged, unlike an absent one.
  if (text.ends_with(closing) && text.find("<records>") != std::string::npos) {
    text.resize(text.size() - closing.size());
    return {text + std::string(record) + std::string(afterAppend), false};
  }
  return {std::string(newFileStart) + std::string(record), true};
}

platform::SecureFile::Status DailyLogIndexAppender::append(const std::string& path, std::string_view record,
                                                           std::string_view newFileStart,
                                                           std::string_view afterAppend) {
  using platform::SecureFile;
  // Held until return, so the read, the rename and the write are one step; otherwise two writers
  // could start from the same content and one record would be lost.
  const platform::LockedPlist::Lock lock(path, 0600);
  if (!lock.held()) return SecureFile::Status{errno ? errno : EAGAIN};
  std::optional<std::string> existing;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return SecureFile::Status{ELOOP};
    if (!S_ISREG(st.st_mode)) return SecureFile::Status{EINVAL};
    SecureFile::Status readStatus;
    // An oversized file is not read: the empty string stands in for it, which appendedText reports
    // as damaged.
    existing = st.st_size > static_cast<off_t>(LogParseOperation::kMaxIndexBytes)
                   ? std::optional<std::string>(std::string())
                   : SecureFile::readAll(path, LogParseOperation::kMaxIndexBytes, &readStatus);
    // Without this return, a failed read would look like an absent file and the write would
    // replace the earlier records.
    if (!existing) return readStatus;
  } else if (errno != ENOENT) {
    return SecureFile::Status{errno};
  }
  const Appended appended = appendedText(existing, record, newFileStart, afterAppend);
  if (appended.damaged && ::rename(path.c_str(), (path + ".damaged").c_str()) != 0)
    return SecureFile::Status{errno};
  return SecureFile::writeAtomically(path, appended.text, 0600);
}

}  // namespace velmor
