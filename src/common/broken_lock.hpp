#pragma once
// A mutex around one piece of state that remembers when a holder left abnormally (by an exception, or by marking
// the guard broken), so that later users learn the state may be half-changed instead of trusting it. Once broken
// it stays broken for the rest of the process; every later lock() fails with the text given at construction.
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <utility>

namespace qm {

template <class T>
class BreakableMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
      owner_->mutex_.unlock();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // For holders that fail without an exception but leave the state unusable.
    void mark_broken() const { owner_->broken_ = true; }

   private:
    friend class BreakableMutex;
    explicit Guard(BreakableMutex* owner) : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
    BreakableMutex* owner_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit BreakableMutex(std::string broken_text, Args&&... args)
      : broken_text_(std::move(broken_text)), value_(std::forward<Args>(args)...) {}

  BreakableMutex(const BreakableMutex&) = delete;
  BreakableMutex& operator=(const BreakableMutex&) = delete;

  // The held lock, or the fixed text when an earlier holder broke it (the lock is released again before answering).
  std::expected<Guard, std::string> lock() {
    mutex_.lock();
    if (broken_) {
      mutex_.unlock();
      return std::unexpected(broken_text_);
    }
    return Guard(this);
  }

  bool is_broken() {
    std::lock_guard hold(mutex_);
    return broken_;
  }

  const std::string& broken_text() const { return broken_text_; }

 private:
  std::mutex mutex_;
  bool broken_ = false;
  std::string broken_text_;
  T value_;
};

}  // namespace qm
