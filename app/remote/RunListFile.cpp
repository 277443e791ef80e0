#include "app/remote/RunListFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/remote/UserRunFolder.h"
#include "platform/UniqueFd.h"

namespace velmor::app {

bool RunListFile::breaksLines(std::string_view value) {
  return value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos;
}

std::optional<RunListFile> RunListFile::make(std::string_view prefix, const std::vector<std::string>& lines,
                                             std::string& error) {
  const auto folder = UserRunFolder::path(error);
  if (!folder) return std::nullopt;
  std::string name = *folder + "/" + std::string(prefix) + "XXXXXX";
  platform::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd) {
    error = "cannot make a list file in " + *folder + ": " + std::strerror(errno);
    return std::nullopt;
  }
  RunListFile file(name);
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) bytes += '\n';
    bytes += lines[i];
  }
  for (std::size_t written = 0; written < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write the list file " + name + ": " + std::strerror(errno);
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  return file;
}

RunListFile& RunListFile::operator=(RunListFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

RunListFile::~RunListFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::string RunListFile::firstLine() const {
  std::ifstream in(path_, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace velmor::app
