#include "platform/NotificationCenter.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>

namespace platform {

struct NotificationCenter::Observer {
  std::string name;
  Callback callback;
  std::shared_ptr<DispatchQueue> queue;

  std::mutex mutex;
  std::condition_variable idle;
  bool active = true;
  int inFlight = 0;

  void call(const Notification& notification);
  // Stops further calls and waits for those running on other threads.
  void deactivate();
};

namespace {

// The observers whose callbacks the calling thread is inside, so removing one from its own callback does
// not wait for itself.
thread_local std::vector<const void*> tCalling;

}  // namespace

void NotificationCenter::Observer::call(const Notification& notification) {
  {
    std::lock_guard lock(mutex);
    if (!active) return;
    ++inFlight;
  }
  tCalling.push_back(this);
  try {
    callback(notification);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "NotificationCenter: observer of \"%s\" threw: %s\n", name.c_str(), e.what());
  } catch (...) {
    std::fprintf(stderr, "NotificationCenter: observer of \"%s\" threw\n", name.c_str());
  }
  tCalling.pop_back();
  {
    std::lock_guard lock(mutex);
    --inFlight;
    idle.notify_all();
  }
}

void NotificationCenter::Observer::deactivate() {
  const auto own = std::count(tCalling.begin(), tCalling.end(), this);
  std::unique_lock lock(mutex);
  active = false;
  idle.wait(lock, [&] { return inFlight == own; });
  // What the callback holds goes now, unless it is the callback that is removing itself.
  if (own == 0) callback = nullptr;
}

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may post from other threads while static objects go away at exit.
  static auto* center = new NotificationCenter();
  return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string_view name, Callback callback,
                                                                  std::shared_ptr<DispatchQueue> queue) {
  auto observer = std::make_shared<Observer>();
  observer->name = std::string(name);
  observer->callback = std::move(callback);
  observer->queue = std::move(queue);
  std::lock_guard lock(mutex_);
  const ObserverToken token = nextToken_++;
  byName_[observer->name].push_back(observer);
  byToken_.emplace(token, std::move(observer));
  return token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::shared_ptr<Observer> observer;
  {
    std::lock_guard lock(mutex_);
    auto it = byToken_.find(token);
    if (it == byToken_.end()) return;
    observer = it->second;
    byToken_.erase(it);
    auto list = byName_.find(observer->name);
    if (list != byName_.end()) {
      std::erase(list->second, observer);
      if (list->second.empty()) byName_.erase(list);
    }
  }
  // Outside the center's lock: a callback still running may add or remove observers itself.
  observer->deactivate();
}

void NotificationCenter::post(std::string_view name, PlistDict userInfo) {
  std::vector<std::shared_ptr<Observer>> observers;
  {
    std::lock_guard lock(mutex_);
    auto it = byName_.find(std::string(name));
    if (it == byName_.end()) return;
    observers = it->second;
  }
  // Shared by the queued calls, so a large userInfo is not copied per observer.
  auto notification = std::make_shared<const Notification>(Notification{std::string(name), std::move(userInfo)});
  for (const auto& observer : observers) {
    if (observer->queue)
      observer->queue->async([observer, notification] { observer->call(*notification); });
    else
      observer->call(*notification);
  }
}

}  // namespace platform
