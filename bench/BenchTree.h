// The kept file trees the walk benchmarks measure: `folders` folders of `filesPerFolder` files each, built
// once under a temporary name and renamed into place, so a tree found at the path is whole. Used from main
// only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace benchsupport {

// "file-<index>.txt", the name most trees use.
inline std::string plainFileName(int index) { return "file-" + std::to_string(index) + ".txt"; }

// Builds the tree at `tree` unless it is there (then it must be a folder of this user). Folders are
// "folder-<d>", files named by `fileName` of their running index and holding `content`; the root is 0755 so
// other users the benchmark runs as can walk it.
inline void ensureFlatTree(const char* tree, int folders, int filesPerFolder,
                           const std::function<std::string(int)>& fileName = plainFileName,
                           std::string_view content = {}) {
  struct stat info {};
  if (::lstat(tree, &info) == 0) {
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
      throw std::runtime_error(std::string(tree) + " is not a folder of this user: remove it");
    return;
  }
  std::string partial = std::string(tree) + ".partial-XXXXXX";
  if (!::mkdtemp(partial.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(partial.c_str(), 0755);
  std::fprintf(stderr, "Making %d files in %s (once)...\n", folders * filesPerFolder, tree);
  const int top = ::open(partial.c_str(), O_RDONLY | O_DIRECTORY);
  for (int d = 0; d < folders; ++d) {
    const std::string folder = "folder-" + std::to_string(d);
    if (::mkdirat(top, folder.c_str(), 0755) != 0) throw std::runtime_error("mkdir failed");
    const int dir = ::openat(top, folder.c_str(), O_RDONLY | O_DIRECTORY);
    for (int f = 0; f < filesPerFolder; ++f) {
      const int fd = ::openat(dir, fileName(d * filesPerFolder + f).c_str(), O_CREAT | O_WRONLY | O_EXCL, 0644);
      if (fd < 0 || (!content.empty() && ::write(fd, content.data(), content.size()) !=
                                             static_cast<ssize_t>(content.size())))
        throw std::runtime_error("create failed");
      ::close(fd);
    }
    ::close(dir);
  }
  ::close(top);
  if (::rename(partial.c_str(), tree) != 0) throw std::runtime_error("rename failed");
}

}  // namespace benchsupport
