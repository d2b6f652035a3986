// Runs one task at a time on a thread kept for the process, beside the
// caller: starting a thread for every file would cost more than a small
// file's reading. Each process that asks gets its own thread (a forked
// worker does not inherit its parent's).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace fwsim {

namespace beside {
// Hands task to the thread; it runs while the caller goes on.
void Start(std::function<void()> task);
// Returns once the task handed over last has run.
void Wait();
}  // namespace beside

// The result of fn, computed beside the caller. Get waits for it (and throws
// what fn threw); the destructor waits too, so nothing fn uses goes away
// while it runs.
template <typename T>
class Beside {
 public:
  explicit Beside(std::function<T()> fn) {
    beside::Start([this, fn = std::move(fn)] {
      try {
        value_ = fn();
      } catch (...) {
        error_ = std::current_exception();
      }
    });
  }
  ~Beside() {
    if (!waited_) beside::Wait();
  }
  Beside(const Beside &) = delete;
  Beside &operator=(const Beside &) = delete;

  T Get() {
    beside::Wait();
    waited_ = true;
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  std::exception_ptr error_;
  bool waited_ = false;
};

}  // namespace fwsim
