/*
 * Answers each question from a short chain of sources, moving on when one is missing or empty:
 * small system files first, then the kernel where it has an answer. File paths go through path(),
 * which puts the root folder in front, while host name and uname calls always describe the running
 * machine. The machine identifier comes from systemd on the real root and is otherwise derived
 * here by the same computation, so both routes must stay in step.
 */
#include "platform/SystemInfo.h"

#include <array>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include <limits.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

namespace platform {

namespace {

// The application id that makes our machine identifier ours: the same in every program, never changed,
// or every installation would look like a new machine.
constexpr std::array<unsigned char, 16> kApplicationId = {0x2a, 0x5e, 0x3a, 0x60, 0xab, 0x79, 0x41, 0xfd,
                                                          0x82, 0xf2, 0x17, 0x1f, 0x64, 0x67, 0xbe, 0x97};

// Only a file that cannot be opened gives nullopt; an empty one gives an empty string, which
// callers must check for themselves.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// Reads the KEY=value lines of an os-release or machine-info file: values may be quoted with " or ' and
// use backslash escapes; "#" starts a comment line.
std::map<std::string, std::string> readAssignments(const std::string& path) {
  std::map<std::string, std::string> values;
  const auto text = readFile(path);
  if (!text) return values;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const std::string entry = trim(line);
    if (entry.empty() || entry[0] == '#') continue;
    const auto eq = entry.find('=');
    // A line without "=" or with nothing before it has no key and is skipped.
    if (eq == std::string::npos || eq == 0) continue;
    const std::string key = trim(std::string_view(entry).substr(0, eq));
    std::string_view raw = std::string_view(entry).substr(eq + 1);
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) {
      quote = raw[0];
      raw.remove_prefix(1);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      // The closing quote ends the value; whatever follows it on the line is dropped.
      if (quote != 0 && c == quote) break;
      // A backslash takes the next character literally, so \" does not close the value. Within
      // single quotes it is an ordinary character, and so is one at the very end of the line.
      if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        value += c;
      }
    }
    // Quoted values keep their outer spaces, unquoted ones lose them. A key given twice keeps its
    // last value.
    values[key] = quote != 0 ? value : trim(value);
  }
  return values;
}

// Takes exactly 32 digits of either case, without dashes. On failure the leading bytes may already
// be overwritten, so the result counts only when this returns true.
bool parseHexId(std::string_view hex, std::array<unsigned char, 16>& bytes) {
  if (hex.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned value = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(hex[2 * i + j])));
      // The first digit moves up to the high half: "a7" gives 0xa, then 0xa0 | 7 = 0xa7.
      value <<= 4;
      if (c >= '0' && c <= '9') {
        value |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<unsigned>(c - 'a' + 10);
      } else {
        return false;
      }
    }
    bytes[i] = static_cast<unsigned char>(value);
  }
  return true;
}

std::string toHex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0xf];
  }
  return hex;
}

// Reads up to three dot-separated numbers and stops at the first thing that is not one; parts not
// reached stay 0. "22.04" gives 22, 4, 0 and "6.1.0-13-amd64" gives 6, 1, 0, while the text keeps
// the full spelling.
OSVersion parseVersion(std::string text) {
  OSVersion version;
  int* parts[] = {&version.major, &version.minor, &version.patch};
  std::size_t pos = 0;
  for (int* part : parts) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) break;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      *part = *part * 10 + (text[pos++] - '0');
    }
    if (pos >= text.size() || text[pos] != '.') break;
    ++pos;
  }
  // Moved only now, because the loop above still reads it.
  version.text = std::move(text);
  return version;
}

}  // namespace

// Trailing slashes go, so that joining with an absolute path gives no double slash; a lone "/"
// stays, as it marks the real system.
SystemInfo::SystemInfo(std::string root) : root_(std::move(root)) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
}

std::string SystemInfo::path(std::string_view absolute) const {
  return root_ == "/" ? std::string(absolute) : root_ + std::string(absolute);
}

std::optional<std::string> SystemInfo::computerName() const {
  const auto info = readAssignments(path("/etc/machine-info"));
  if (const auto it = info.find("PRETTY_HOSTNAME"); it != info.end() && !it->second.empty()) return it->second;
  // One byte more than gethostname may fill: the last stays zero and ends the string even if the
  // name was cut.
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return std::nullopt;
  const std::string name = host;
  if (name.empty() || name == "(none)") return std::nullopt;
  return name;
}

std::optional<std::string> SystemInfo::serialNumber() const {
  // The serial file is normally readable by root only, so the same machine can give root and other
  // users different answers.
  for (const char* file : {"/sys/class/dmi/id/product_serial", "/etc/machine-id"}) {
    if (const auto text = readFile(path(file))) {
      const std::string serial = trim(*text);
      if (!serial.empty()) return serial;
    }
  }
  return std::nullopt;
}

std::optional<std::string> SystemInfo::machineIdentifier() const {
  // systemd reads the real machine only, so a fixture root skips it. If the call fails, the file
  // derivation below is tried.
  if (root_ == "/") {
    sd_id128_t app;
    std::copy(kApplicationId.begin(), kApplicationId.end(), app.bytes);
    sd_id128_t id;
    if (sd_id128_get_machine_app_specific(app, &id) == 0) return toHex(id.bytes, sizeof id.bytes);
  }
  const auto text = readFile(path("/etc/machine-id"));
  if (!text) return std::nullopt;
  std::string derived = appSpecificIdentifier(trim(*text));
  if (derived.empty()) return std::nullopt;
  return derived;
}

std::string SystemInfo::appSpecificIdentifier(std::string_view machineIdHex) {
  std::array<unsigned char, 16> machine{};
  if (!parseHexId(machineIdHex, machine)) return {};
  // HMAC-SHA256 keyed by the machine id over the application id, cut to 16 bytes and marked as a random
  // (version 4) UUID: what sd-id128 computes, so fixtures and the real machine agree.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), machine.data(), static_cast<int>(machine.size()), kApplicationId.data(),
           kApplicationId.size(), digest, &length) == nullptr || length < 16) {
    return {};
  }
  // The high half of byte 6 becomes the version, 4: 0xc7 turns into 0x47. The top two bits of byte
  // 8 become binary 10, the variant: 0xff turns into 0xbf.
  digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);
  digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);
  return toHex(digest, 16);
}

OSVersion SystemInfo::osVersion() const {
  // The second file is tried also when the first exists but names no version.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto values = readAssignments(path(file));
    if (const auto it = values.find("VERSION_ID"); it != values.end() && !it->second.empty()) {
      return parseVersion(it->second);
    }
  }
  utsname name{};
  if (::uname(&name) != 0) return {};
  return parseVersion(name.release);
}

std::string SystemInfo::osName() const {
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    const auto values = readAssignments(path(file));
    if (const auto it = values.find("NAME"); it != values.end() && !it->second.empty()) return it->second;
  }
  utsname name{};
  if (::uname(&name) != 0) return "Linux";
  return name.sysname;
}

std::string SystemInfo::hardwareType() const {
  utsname name{};
  if (::uname(&name) != 0) return {};
  return name.machine;
}

}  // namespace platform
