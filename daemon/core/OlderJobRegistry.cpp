/*
 * Keeps controllers in a two-level map, account first and job kind second, with one mutex around
 * each access. Lookups and listings hand out copies, so a caller can use a controller or walk a
 * list after the lock is released, while other threads add and remove jobs.
 */
#include "daemon/core/OlderJobRegistry.h"

namespace velmor::daemon {

// The returned shared pointer keeps the controller alive even if the job is removed meanwhile.
std::shared_ptr<OlderJobController> OlderJobRegistry::find(std::string_view account, std::string_view kind) const {
  std::lock_guard lock(mutex_);
  const auto jobs = jobs_.find(account);
  if (jobs == jobs_.end()) return nullptr;
  const auto job = jobs->second.find(kind);
  return job == jobs->second.end() ? nullptr : job->second;
}

void OlderJobRegistry::add(std::string_view account, std::string_view kind,
                           std::shared_ptr<OlderJobController> controller) {
  // Null is dropped here, so a null result from find means that no such job is listed.
  if (!controller) return;
  std::lock_guard lock(mutex_);
  jobs_[std::string(account)][std::string(kind)] = std::move(controller);
}

void OlderJobRegistry::remove(std::string_view account, std::string_view kind) {
  std::lock_guard lock(mutex_);
  const auto jobs = jobs_.find(account);
  if (jobs == jobs_.end()) return;
  if (const auto job = jobs->second.find(kind); job != jobs->second.end()) jobs->second.erase(job);
  // An emptied inner map is dropped too, so accounts without jobs do not pile up.
  if (jobs->second.empty()) jobs_.erase(jobs);
}

std::vector<std::string> OlderJobRegistry::kindsForAccount(std::string_view account) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> kinds;
  if (const auto jobs = jobs_.find(account); jobs != jobs_.end())
    for (const auto& [kind, controller] : jobs->second) kinds.push_back(kind);
  return kinds;
}

// A snapshot: jobs may end or be added before the caller reaches them.
std::vector<std::shared_ptr<OlderJobController>> OlderJobRegistry::allJobs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<OlderJobController>> all;
  for (const auto& [account, kinds] : jobs_)
    for (const auto& [kind, controller] : kinds)
      if (controller) all.push_back(controller);
  return all;
}

}  // namespace velmor::daemon
