// The checksum and date-check commands of the stand-in.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdio>
#include <memory>
#include <vector>
#include <string>

#include "Commands.h"

namespace standin {

namespace {

// Two lower-case digits per byte, the high half first: the byte 0x3f becomes "3f".
std::string hex(const unsigned char* bytes, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Lets the unique_ptr release the digest context through OpenSSL's own function, whichever way the
// caller is left.
struct DigestDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The MD5 of a file's bytes (of nothing when it cannot be read), read with the run's own rights.
std::string md5OfFile(const std::string& path) {
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(n));
    ::close(fd);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return hex(digest, length);
}

std::string md5OfText(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  return hex(digest, length);
}

// A number of 12 decimal digits at most, the same for the same text.
std::string seekId(const std::string& text) { return std::to_string(std::stoull(md5OfText(text).substr(0, 10), nullptr, 16)); }

// "/a/b" gives "/a"; both "/a" and a name without a slash give "/".
std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Prints path:md5$modified$size$id$id$id for each input line. The last colon ends the path, so a
// path may hold colons itself, and whatever follows that colon is not used. A file that cannot be
// found still gets its line, with time and size 0 and the MD5 of no bytes, so one missing file
// does not end the list.
int createChecksums(Run& run) {
  std::size_t number = 0;
  for (const auto& line : run.inputList()) {
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    const std::string path = line.substr(0, colon);
    // Counts from 1 and only lines that hold a colon; the script's shortLines are matched against
    // this count.
    ++number;
    struct stat st {};
    const bool present = ::stat(path.c_str(), &st) == 0;
    const long long size = present ? static_cast<long long>(st.st_size) : 0;
    const long long modified = present ? static_cast<long long>(st.st_mtime) : 0;
    std::string out = path + ":" + md5OfFile(path) + "$" + std::to_string(modified) + "$" + std::to_string(size);
    bool cut = false;
    for (const auto shortLine : run.script().shortLines) cut = cut || shortLine == number;
    // The ids stand for the file, its folder and its full path. Files of one folder share the
    // second, and the "full:" prefix gives the third a different input from the first. A cut line
    // stops after the size.
    if (!cut) out += "$" + seekId(path) + "$" + seekId(parentOf(path)) + "$" + seekId("full:" + path);
    run.output().line(out);
  }
  return 0;
}

// Reads lines in the form createChecksums prints and answers each with an item element carrying
// the status the script sets. No file is looked at, so the values come from the line alone.
int checkDates(Run& run) {
  for (const auto& line : run.inputList()) {
    const auto colon = line.rfind(':');
    if (colon == std::string::npos) continue;
    std::vector<std::string> fields;
    std::size_t start = colon + 1;
    // Empty fields are kept so the later ones hold their positions: "x$$1" gives three fields, the
    // second empty.
    while (true) {
      const auto dollar = line.find('$', start);
      fields.push_back(line.substr(start, dollar == std::string::npos ? std::string::npos : dollar - start));
      if (dollar == std::string::npos) break;
      start = dollar + 1;
    }
    // A line cut short by createChecksums has three fields and gets no answer here; fields beyond
    // the sixth are ignored.
    if (fields.size() < 6) continue;
    run.output().line("<item fname=\"" + line.substr(0, colon) + "\" checksum=\"" + fields[0] + "\" mdt=\"" +
                      fields[1] + "\" fileSize=\"" + fields[2] + "\" fileSeekID=\"" + fields[3] +
                      "\" folderSeekID=\"" + fields[4] + "\" fullPathSeekID=\"" + fields[5] + "\" status=\"" +
                      run.script().checkStatus + "\"/>");
  }
  return 0;
}

}  // namespace standin
