// Operations on arrays and dictionaries that the whole program uses as if the containers had them: keyed
// archive files, queue use of an array, prefix selection and path-list filters, and key look-up by value.
// The container is the first parameter. Stateless; the containers themselves are not synchronised.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/PlistValue.h"

namespace platform {
class VolumeMonitor;
}

namespace velmor {

// --- Keyed archives (the schedule archive among them), through platform::KeyedArchiver ---

// Replaces the archive at path with { key: array } atomically; false on failure, the old file intact.
bool writeToArchivedFile(const platform::PlistArray& array, const std::string& path, std::string_view withKey);
// The array stored under key; nullopt for an empty path, an unreadable file or no array under that key.
std::optional<platform::PlistArray> initWithContentsOfArchivedFile(const std::string& path, std::string_view withKey);

// --- Queue use ---

template <typename T>
void enqueueObject(std::vector<T>& array, T object) {
  array.push_back(std::move(object));
}
template <typename T>
void enqueueObject(std::deque<T>& array, T object) {
  array.push_back(std::move(object));
}

// Removes and returns the first element; nullopt when the array is empty.
template <typename T>
std::optional<T> dequeueObject(std::vector<T>& array) {
  if (array.empty()) return std::nullopt;
  T first = std::move(array.front());
  array.erase(array.begin());
  return first;
}
template <typename T>
std::optional<T> dequeueObject(std::deque<T>& array) {
  if (array.empty()) return std::nullopt;
  T first = std::move(array.front());
  array.pop_front();
  return first;
}

// --- Text arrays ---

// The elements that begin with prefix, in order; nullopt when the array is empty.
std::optional<std::vector<std::string>> objectsWithPrefix(const std::vector<std::string>& array,
                                                          std::string_view prefix);
// True when a non-empty member of the set begins with prefix; false for an empty set. One ordered look-up,
// never a scan: callers pass a folder path followed by "/" to ask whether a member lies beneath it.
bool hasPrefix(const std::set<std::string, std::less<>>& set, std::string_view prefix);
// Removes in place every path on a mounted removable volume (by whole components: "/media/USB2" is not on
// "/media/USB"), then every path that does not exist or lies on a network volume or on none.
void filterRemovableMediaFilePaths(std::vector<std::string>& paths);
void filterRemovableMediaFilePaths(std::vector<std::string>& paths, const platform::VolumeMonitor& volumes);
// Removes every empty element; returns how many went.
std::size_t filterEmptyEntries(std::vector<std::string>& array);

// Inserts the elements of other, in order, starting at index (clamped to the end).
template <typename T>
void insertObjectsFromArray(std::vector<T>& array, const std::vector<T>& other, std::size_t atIndex) {
  if (atIndex > array.size()) atIndex = array.size();
  array.insert(array.begin() + static_cast<std::ptrdiff_t>(atIndex), other.begin(), other.end());
}

// --- Dictionaries ---

// Keys whose value is the text, in key order.
std::vector<std::string> allKeysThatContainValue(const platform::PlistDict& dictionary, std::string_view text);
// Keys whose value is not the text.
std::vector<std::string> allKeysThatDoNotContainValue(const platform::PlistDict& dictionary, std::string_view text);
// Removes every entry whose value is not true as a boolean (a number is true when not zero, a text when it
// reads as yes or a non-zero number); the selected entries stay.
void filterUnselectedEntries(platform::PlistDict& dictionary);

}  // namespace velmor
