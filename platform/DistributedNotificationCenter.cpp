/*
 * Sends named notifications with a property list as D-Bus signals and hands incoming ones to the
 * observers registered under the same name. Posting and listening use separate connections: the
 * first post() opens one under postMutex_, the first observe() opens the other and gives it to a
 * listening thread. That thread reads each signal, copies the matching observers under mutex_,
 * then calls them itself or through their queues under dispatchMutex_. A post reaches observers in
 * this process by way of the bus as well, not by a direct call.
 */
#include "platform/DistributedNotificationCenter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/PropertyList.h"

namespace platform {

DistributedNotificationCenter::DistributedNotificationCenter(Bus bus, std::optional<std::string> address)
    : bus_(bus), address_(std::move(address)) {}

DistributedNotificationCenter::~DistributedNotificationCenter() {
  {
    std::lock_guard lock(mutex_);
    if (wakeFd_ >= 0) {
      const std::uint64_t one = 1;
      // The eventfd is never read, so it stays readable and the listener sees the wake even if it
      // was not yet in poll(). It is closed only after the join, since poll() uses it until then.
      if (::write(wakeFd_, &one, sizeof one) < 0) std::perror("DistributedNotificationCenter wake");
    }
  }
  if (listener_.joinable()) listener_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (postBus_) sd_bus_flush_close_unref(postBus_);
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
  static DistributedNotificationCenter center(Bus::session);
  return center;
}

DistributedNotificationCenter& DistributedNotificationCenter::systemCenter() {
  static DistributedNotificationCenter center(Bus::system);
  return center;
}

sd_bus* DistributedNotificationCenter::connect() const {
  sd_bus* bus = nullptr;
  int r = 0;
  if (address_) {
    r = sd_bus_new(&bus);
    if (r >= 0) r = sd_bus_set_address(bus, address_->c_str());
    // Makes the connection register with a message bus, which a plain peer connection would not
    // do; it has to be set before the start.
    if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
    if (r >= 0) r = sd_bus_start(bus);
  } else {
    r = bus_ == Bus::system ? sd_bus_open_system(&bus) : sd_bus_open_user(&bus);
  }
  if (r < 0) {
    std::fprintf(stderr, "DistributedNotificationCenter: cannot reach the %s bus: %s\n",
                 bus_ == Bus::system ? "system" : "session", std::strerror(-r));
    // The steps for an explicit address can fail after the bus object was made, so it is released
    // here.
    if (bus) sd_bus_unref(bus);
    return nullptr;
  }
  return bus;
}

bool DistributedNotificationCenter::post(std::string_view name, const PlistDict& userInfo) {
  // A string_view need not end in a null character, which the bus call requires.
  const std::string nameText(name);
  const std::string info = PropertyList::toXml(PlistValue(userInfo));
  std::lock_guard lock(postMutex_);
  if (!postBus_) postBus_ = connect();
  if (!postBus_) return false;
  int r = sd_bus_emit_signal(postBus_, kObjectPath, kInterface, kMember, "ss", nameText.c_str(), info.c_str());
  // Emitting may only queue the message, and no loop drives this connection, so the flush is what
  // sends it.
  if (r >= 0) r = sd_bus_flush(postBus_);
  if (r < 0) {
    std::fprintf(stderr, "DistributedNotificationCenter: post of %s failed: %s\n", nameText.c_str(),
                 std::strerror(-r));
    // A broken connection is made again at the next post.
    sd_bus_flush_close_unref(postBus_);
    postBus_ = nullptr;
    return false;
  }
  return true;
}

DistributedNotificationCenter::ObserverToken DistributedNotificationCenter::observe(
    std::string_view name, Callback callback, std::shared_ptr<DispatchQueue> queue) {
  // 0 tells the caller that nothing was registered; it relies on real tokens never being 0.
  if (!startListening()) return 0;
  std::lock_guard lock(mutex_);
  const ObserverToken token = nextToken_++;
  observers_[token] = Observer{std::string(name), std::move(callback), std::move(queue),
                               std::make_shared<std::atomic<bool>>(true)};
  return token;
}

void DistributedNotificationCenter::removeObserver(ObserverToken token) {
  bool onListener = false;
  {
    std::lock_guard lock(mutex_);
    const auto it = observers_.find(token);
    if (it == observers_.end()) return;
    // Copies of the observer in deliver() and in queued blocks share this flag, so clearing it
    // also stops calls that were prepared but have not started.
    it->second.alive->store(false);
    observers_.erase(it);
    onListener = std::this_thread::get_id() == listenerId_;
  }
  // A call under way on the listening thread ends before this returns.
  if (!onListener) std::lock_guard wait(dispatchMutex_);
}

bool DistributedNotificationCenter::startListening() {
  std::unique_lock lock(mutex_);
  if (listening_ == Listening::no) {
    listening_ = Listening::starting;
    sd_bus* bus = connect();
    wakeFd_ = bus ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (!bus || wakeFd_ < 0) {
      if (bus) sd_bus_unref(bus);
      // A failure is final: later calls skip the setup and return false.
      listening_ = Listening::failed;
      return false;
    }
    listener_ = std::thread([this, bus] { listen(bus); });
    // Set under mutex_, which the new thread needs before it can report success, so the id is
    // known before the first delivery.
    listenerId_ = listener_.get_id();
  }
  // Releases mutex_ while waiting, so the listener can store its result; callers that arrive
  // during the start wait here too.
  ready_.wait(lock, [this] { return listening_ != Listening::starting; });
  return listening_ == Listening::yes;
}

void DistributedNotificationCenter::listen(sd_bus* bus) {
  auto handler = [](sd_bus_message* message, void* self, sd_bus_error*) -> int {
    const char* name = nullptr;
    const char* info = nullptr;
    if (sd_bus_message_read(message, "ss", &name, &info) < 0 || name == nullptr) return 0;
    Notification notification{name, {}};
    if (info && *info) {
      // Text that does not parse to a dictionary still gives a notification, with empty userInfo.
      if (auto value = PropertyList::parse(info); value && value->asDict()) notification.userInfo = *value->asDict();
    }
    static_cast<DistributedNotificationCenter*>(self)->deliver(notification);
    return 0;
  };
  // The match is in place when this synchronous call returns, so a post made after observe() arrives.
  const int matched = sd_bus_match_signal(bus, nullptr, nullptr, kObjectPath, kInterface, kMember, handler, this);
  {
    std::lock_guard lock(mutex_);
    listening_ = matched >= 0 ? Listening::yes : Listening::failed;
  }
  ready_.notify_all();
  if (matched < 0) {
    std::fprintf(stderr, "DistributedNotificationCenter: cannot listen: %s\n", std::strerror(-matched));
    sd_bus_flush_close_unref(bus);
    return;
  }
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      std::fprintf(stderr, "DistributedNotificationCenter: bus lost: %s\n", std::strerror(-processed));
      break;
    }
    // Process until nothing is left before polling: messages already read into the connection's
    // buffer would not make the descriptor readable.
    if (processed > 0) continue;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {wakeFd_, POLLIN, 0}};
    std::uint64_t until = 0;
    int timeoutMs = -1;
    if (sd_bus_get_timeout(bus, &until) >= 0 && until != UINT64_MAX) {
      timespec now{};
      clock_gettime(CLOCK_MONOTONIC, &now);
      const std::uint64_t nowUs = static_cast<std::uint64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
      // The bus gives an absolute monotonic time in microseconds. Rounding up turns 1500 left into
      // 2 ms; rounding down would wake too early and spin until the time came.
      timeoutMs = until > nowUs ? static_cast<int>((until - nowUs + 999) / 1000) : 0;
    }
    if (::poll(fds, 2, timeoutMs) < 0 && errno != EINTR) break;
    if (fds[1].revents & POLLIN) break;
  }
  sd_bus_flush_close_unref(bus);
}

void DistributedNotificationCenter::deliver(const Notification& notification) {
  // Callbacks get copies, so they may add or remove observers without deadlocking on mutex_ or
  // upsetting the loop.
  std::vector<Observer> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [token, observer] : observers_)
      if (observer.name == notification.name) matching.push_back(observer);
  }
  std::lock_guard dispatching(dispatchMutex_);
  for (const Observer& observer : matching) {
    if (observer.queue) {
      observer.queue->async([observer, notification] {
        // Checked when the block runs, since the observer may have been removed while it was
        // queued.
        if (!observer.alive->load()) return;
        try {
          observer.callback(notification);
        } catch (const std::exception& e) {
          std::fprintf(stderr, "DistributedNotificationCenter: observer of %s threw: %s\n",
                       notification.name.c_str(), e.what());
        }
      });
      continue;
    }
    // An earlier callback in this same round may have removed this observer.
    if (!observer.alive->load()) continue;
    try {
      observer.callback(notification);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "DistributedNotificationCenter: observer of %s threw: %s\n", notification.name.c_str(),
                   e.what());
    }
  }
}

}  // namespace platform
