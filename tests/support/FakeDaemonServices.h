// A stand-in for the daemon-core services with answers a test sets, and a record of the idle callbacks.
// Install it with Scoped, which restores the base answers when it goes. Safe to call from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/foundation/DaemonServices.h"

namespace testsupport {

class FakeDaemonServices : public velmor::DaemonServices {
 public:
  // Installs a fresh fake for the life of this object.
  class Scoped {
   public:
    Scoped();
    ~Scoped();
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
    FakeDaemonServices& operator*() const { return *fake_; }
    FakeDaemonServices* operator->() const { return fake_.get(); }

   private:
    std::shared_ptr<FakeDaemonServices> fake_;
  };

  void setTypeOfUser(const std::string& userName, int type);
  void setMPCName(const std::string& userName, const std::string& name);
  void setStoragePort(const std::string& profileName, const std::string& port);
  void setControllerPath(int fileId, const std::string& path);
  void setDunmeerUserName(std::optional<std::string> name);
  void setVelmorUserName(std::optional<std::string> name);
  int idleBeginCount() const;
  int idleEndCount() const;

  // Unset answers are the base class's.
  int typeOfUser(std::string_view userName) override;
  std::string currentMPCNameForUser(std::string_view userName) override;
  std::string getZTSSrvPort(std::string_view profileName) override;
  std::string pathForApplicationFile(int fileId) override;
  std::optional<std::string> currentdunmeerUserName() override;
  std::optional<std::string> currentvelmorUserName() override;
  void timerBeginsIdling() override;
  void timerFinishedIdling() override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int, std::less<>> types_;
  std::map<std::string, std::string, std::less<>> mpcNames_;
  std::map<std::string, std::string, std::less<>> ports_;
  std::map<int, std::string> controllerPaths_;
  std::optional<std::string> dunmeerUserName_ = std::string();
  std::optional<std::string> velmorUserName_;
  int idleBegins_ = 0;
  int idleEnds_ = 0;
};

}  // namespace testsupport
