#include "common/logging/LocalBackupRecorder.h"

#include <mutex>

namespace velmor {

namespace {
std::mutex providerMutex;
LocalBackupRecorder::Provider& provider() {
  static LocalBackupRecorder::Provider instance;
  return instance;
}
}  // namespace

std::shared_ptr<LocalBackupRecorder> LocalBackupRecorder::forUser(std::string_view userName) {
  Provider copy;
  {
    std::lock_guard lock(providerMutex);
    copy = provider();
  }
  return copy ? copy(userName) : nullptr;
}

void LocalBackupRecorder::setProvider(Provider newProvider) {
  std::lock_guard lock(providerMutex);
  provider() = std::move(newProvider);
}

}  // namespace velmor
