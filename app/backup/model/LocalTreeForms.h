// The forms of the local disk tree's paths: the tree is rooted at the volumes root, the start-up volume is
// its child named by the start-up volume name and stands for "/", every other volume is mounted directly
// below the root and so has its real path as its tree path. A plain value; copies are independent.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Paths.h"

namespace velmor::app {

struct LocalTreeForms {
  std::string volumesRoot;        // the tree's root
  std::string startupVolumeName;  // the start-up volume's name below the root
  std::string homeFolder;         // the person's home, a real path
  // The home's folders whose marks decide the home folder's own mark, relative to the home.
  std::vector<std::string> homeRuleFolders{"Desktop", "Documents", "Music", "Pictures"};
  // The mounted volumes as real paths, the start-up volume as "/"; the system's list when empty.
  std::function<std::vector<std::string>()> mountedVolumes;

  std::string startupTreePath() const { return platform::Paths::join(volumesRoot, startupVolumeName); }
  // The tree path of a real path of the start-up volume.
  std::string treePathForRealPath(std::string_view real) const {
    return real == "/" ? startupTreePath() : startupTreePath() + std::string(real);
  }
  std::string homeTreePath() const { return treePathForRealPath(homeFolder); }
  // The real path of a tree path: a leading start-up prefix becomes "/", anything else stays as it is.
  std::string realPathForTreePath(std::string_view tree) const {
    const std::string startup = startupTreePath();
    if (tree == startup) return "/";
    if (tree.size() > startup.size() && tree.starts_with(startup) && tree[startup.size()] == '/') {
      return std::string(tree.substr(startup.size()));
    }
    return std::string(tree);
  }
};

}  // namespace velmor::app
