// The desktop user's private run folder, where the application keeps the work files of its storage-utility
// runs (delete lists, re-index output, secret files): $XDG_RUNTIME_DIR/velmor, else ~/.cache/velmor/tmp,
// mode 0700. Each run takes a folder of its own inside it (WorkFolder), removed with everything in it when
// the object goes. Safe from any thread; a WorkFolder belongs to one run.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmor::app {

class UserRunFolder {
 public:
  // The run folder, made (0700) when missing; nullopt when it cannot be made or is not the user's own
  // private folder (error says why).
  static std::optional<std::string> path(std::string& error);

  // A new folder of one run, made with mkdtemp inside the run folder.
  class WorkFolder {
   public:
    static std::optional<WorkFolder> make(std::string_view prefix, std::string& error);
    WorkFolder(WorkFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
    WorkFolder& operator=(WorkFolder&& other) noexcept;
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::string& path() const { return path_; }
    // Creates the file name in the folder (O_EXCL, no link followed, 0600) holding the bytes; its path, or
    // nullopt (error set).
    std::optional<std::string> writeFile(std::string_view name, std::string_view bytes, std::string& error) const;

   private:
    explicit WorkFolder(std::string path) : path_(std::move(path)) {}
    std::string path_;
  };
};

}  // namespace velmor::app
