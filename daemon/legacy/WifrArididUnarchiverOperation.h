// One step of a zip of small files on its way to a Wi-Fi storage device: a transfer copies the staged zip
// onto the mounted device volume, as the profile's user and never through a link (three tries: as it is,
// after making the parent folder, after removing what stands in the way); an unpack step marks the zip's
// place in the order of unpacking and does no work of its own. The delegate hears a transfer's end unless
// the step was cancelled. Runs on the manager's zip queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileIdentity.h"
#include "platform/Operation.h"

namespace velmor::daemon {

class WifrArididUnarchiverOperation final : public platform::Operation {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void didFinishTransferForFile(const std::string& zipPath) = 0;
    virtual void didFailToTransferForFile(const std::string& zipPath, const std::string& error) = 0;
  };

  // Both paths are standardized.
  WifrArididUnarchiverOperation(const std::string& zipFileName, const std::string& location);

  const std::string& zipFilePath() const { return zipFilePath_; }
  const std::string& locationPath() const { return locationPath_; }
  // Not owned; a step whose delegate went tells nothing.
  void setDelegate(std::weak_ptr<Delegate> delegate) { delegate_ = std::move(delegate); }
  bool isTransfer() const { return isTransfer_; }
  void setIsTransfer(bool transfer) { isTransfer_ = transfer; }
  std::int64_t unArchiverCount() const { return unArchiverCount_; }
  void setUnArchiverCount(std::int64_t count) { unArchiverCount_ = count; }
  // Whose rights the copy uses (none: the daemon's own).
  void setUser(std::optional<platform::FileIdentity::User> user) { user_ = std::move(user); }

  // This step waits for the unpack step before it (before it is queued); the number it waits for.
  void waitFor(const std::shared_ptr<WifrArididUnarchiverOperation>& earlier);
  std::optional<std::int64_t> waitsForCount() const { return waitsFor_; }
  // An unpack step asked to stop is cancelled.
  void stopUnarchiving();

  // The copy itself; the error text when every try failed.
  bool performTranfer(std::string& error);

  // Makes the missing folders of path (0700) with the calling thread's rights; true when path is a folder.
  static bool createFolders(const std::string& path);

 protected:
  void main() override;

 private:
  std::string zipFilePath_;
  std::string locationPath_;
  std::weak_ptr<Delegate> delegate_;
  bool isTransfer_ = true;
  std::int64_t unArchiverCount_ = 0;
  std::optional<platform::FileIdentity::User> user_;
  std::optional<std::int64_t> waitsFor_;
};

}  // namespace velmor::daemon
