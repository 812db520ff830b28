// Growable arrays with their own mutex, as the host base library offers them.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

// Not recursive: a thread that already holds it must not lock it again.
class CCA_MutexObject {
 public:
  void Lock() { m_.lock(); }
  void Unlock() { m_.unlock(); }

 private:
  std::mutex m_;
};

// Holds the mutex for a scope, so an early return or an exception still unlocks it. A copy would
// unlock twice, hence the deleted copy operations.
class CCA_MutexLock {
 public:
  explicit CCA_MutexLock(CCA_MutexObject& m) : m_(m) { m_.Lock(); }
  ~CCA_MutexLock() { m_.Unlock(); }
  CCA_MutexLock(const CCA_MutexLock&) = delete;
  CCA_MutexLock& operator=(const CCA_MutexLock&) = delete;

 private:
  CCA_MutexObject& m_;
};

// An array that locks its mutex on each append. Copies copy the elements, not the mutex.
template <typename T>
class CCA_ArrayTemplate {
 public:
  CCA_ArrayTemplate() = default;
  // The new array starts with its own unlocked mutex, since a std::mutex can't be copied. The
  // source isn't locked here, so a caller that shares it must hold its Mutex().
  CCA_ArrayTemplate(const CCA_ArrayTemplate& o) : items_(o.items_) {}
  CCA_ArrayTemplate(CCA_ArrayTemplate&& o) noexcept : items_(std::move(o.items_)) {}
  CCA_ArrayTemplate& operator=(const CCA_ArrayTemplate& o) {
    if (this != &o) items_ = o.items_;
    return *this;
  }
  CCA_ArrayTemplate& operator=(CCA_ArrayTemplate&& o) noexcept {
    items_ = std::move(o.items_);
    return *this;
  }

  int Add(const T& item) {
    CCA_MutexLock lock(mutex_);
    items_.push_back(item);
    // Worked out under the lock, so the index belongs to this item even when other threads append:
    // the first Add returns 0.
    return static_cast<int>(items_.size()) - 1;
  }
  int Add(T&& item) {
    CCA_MutexLock lock(mutex_);
    items_.push_back(std::move(item));
    return static_cast<int>(items_.size()) - 1;
  }
  int GetSize() const { return static_cast<int>(items_.size()); }
  // No range check and no lock. The reference holds until an Add makes the vector grow or an
  // element is removed.
  T& operator[](int i) { return items_[static_cast<size_t>(i)]; }
  const T& operator[](int i) const { return items_[static_cast<size_t>(i)]; }
  T& GetAt(int i) { return items_[static_cast<size_t>(i)]; }
  const T& GetAt(int i) const { return items_[static_cast<size_t>(i)]; }
  // Later elements move down by one, so a loop that removes several should run from the back.
  void RemoveAt(int i) { items_.erase(items_.begin() + i); }
  void RemoveAll() { items_.clear(); }
  T* GetData() { return items_.data(); }
  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  // For holding several steps together. Don't call Add meanwhile: it locks the same mutex.
  CCA_MutexObject& Mutex() { return mutex_; }

 private:
  std::vector<T> items_;
  CCA_MutexObject mutex_;
};
