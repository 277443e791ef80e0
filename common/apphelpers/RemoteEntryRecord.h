// One file or folder of a remote listing or search as the restore, search and trash views take it: the
// fields the readers fill ("FileName", "FileSize", "FileModificationDate", ...) held in place, and any other
// named text (a device database's columns) kept beside them. Reads, writes and iterates like a map of names
// to texts in name order, so a field is either absent or set (an empty text is set). A listing makes one per
// item, so the readers fill it by field, without looking names up or allocating a node per value; its
// texts are held apart from it, so a list of records grows by moving pointers. A value type: one thread at
// a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmor::app {

class RemoteEntryRecord {
 public:
  // In the order of their names, as the record iterates.
  enum class Field : std::uint8_t {
    FileModificationDate,
    FileName,
    FileSize,
    FileType,
    InTrash,
    RefId,
    ThumbnailStatus,
    VersionInfo,
  };
  static constexpr std::size_t kFields = 8;

  static const std::string& nameOf(Field field);
  static std::optional<Field> fieldNamed(std::string_view name);

  // Walks the set names in name order; the value seen is a pair of references to the name and its text.
  template <bool Constant>
  class Iterator {
   public:
    using Record = std::conditional_t<Constant, const RemoteEntryRecord, RemoteEntryRecord>;
    using value_type = std::pair<const std::string&, std::conditional_t<Constant, const std::string&, std::string&>>;
    using reference = value_type;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;
    struct Arrow {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    Iterator() = default;
    // A mutable iterator serves as a constant one.
    operator Iterator<true>() const { return Iterator<true>(record_, field_, other_); }  // NOLINT

    value_type operator*() const {
      if (onField()) return {nameOf(static_cast<Field>(field_)), record_->values_->fields[field_]};
      auto& other = record_->values_->others[other_];
      return {other.first, other.second};
    }
    Arrow operator->() const { return Arrow{**this}; }
    Iterator& operator++() {
      if (onField()) ++field_;
      else ++other_;
      settle();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return field_ == other.field_ && other_ == other.other_; }

   private:
    friend class RemoteEntryRecord;
    template <bool>
    friend class Iterator;
    Iterator(Record* record, std::size_t field, std::size_t other) : record_(record), field_(field), other_(other) {}
    // At the next set field, or at the next other name, whichever comes first by name.
    void settle() {
      while (field_ < kFields && !record_->has(static_cast<Field>(field_))) ++field_;
    }
    bool onField() const {
      if (field_ >= kFields) return false;
      return other_ >= record_->otherCount() ||
             nameOf(static_cast<Field>(field_)) < record_->values_->others[other_].first;
    }

    Record* record_ = nullptr;
    std::size_t field_ = kFields;
    std::size_t other_ = 0;
  };
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  RemoteEntryRecord() = default;
  RemoteEntryRecord(const RemoteEntryRecord& other);
  RemoteEntryRecord& operator=(const RemoteEntryRecord& other);
  RemoteEntryRecord(RemoteEntryRecord&&) noexcept = default;
  RemoteEntryRecord& operator=(RemoteEntryRecord&&) noexcept = default;
  ~RemoteEntryRecord();
  RemoteEntryRecord(std::initializer_list<std::pair<std::string_view, std::string_view>> values);
  // From any range of name and text pairs (a device database's record).
  template <typename Input>
  RemoteEntryRecord(Input first, Input last) {
    for (; first != last; ++first) (*this)[first->first] = first->second;
  }

  // By field: nullptr when absent.
  const std::string* get(Field field) const { return has(field) ? &values_->fields[index(field)] : nullptr; }
  bool has(Field field) const { return values_ && ((values_->set >> index(field)) & 1u); }
  // The field's text, set (empty) when it was absent.
  std::string& operator[](Field field);
  void set(Field field, std::string value) { (*this)[field] = std::move(value); }

  // By name, as a map.
  iterator begin() { return start<false>(this); }
  iterator end() { return iterator(this, kFields, otherCount()); }
  const_iterator begin() const { return start<true>(this); }
  const_iterator end() const { return const_iterator(this, kFields, otherCount()); }
  iterator find(std::string_view name);
  const_iterator find(std::string_view name) const;
  std::size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  bool contains(std::string_view name) const { return count(name) != 0; }
  // Throws std::out_of_range when the name is not set.
  const std::string& at(std::string_view name) const;
  std::string& at(std::string_view name);
  std::string& operator[](std::string_view name);
  // Sets the name unless it is set already; true when it was not.
  bool emplace(std::string_view name, std::string value);
  std::size_t erase(std::string_view name);
  std::size_t size() const;
  bool empty() const { return !values_ || (values_->set == 0 && values_->others.empty()); }
  void clear();

  bool operator==(const RemoteEntryRecord& other) const;

 private:
  static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
  template <bool Constant, typename Record>
  static Iterator<Constant> start(Record* record) {
    Iterator<Constant> first(record, 0, 0);
    first.settle();
    return first;
  }
  // The place of name among the other names (sorted), and whether it is there.
  std::pair<std::size_t, bool> otherPlace(std::string_view name) const;
  std::size_t otherCount() const { return values_ ? values_->others.size() : 0; }
  struct Values {
    std::array<std::string, kFields> fields;  // empty while absent
    std::uint16_t set = 0;
    std::vector<std::pair<std::string, std::string>> others;  // sorted by name; rare
    bool operator==(const Values&) const = default;
  };
  Values& values();

  std::unique_ptr<Values> values_;  // none while nothing was set
};

}  // namespace velmor::app
