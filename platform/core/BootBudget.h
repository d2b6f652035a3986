// The host time the firmware of one boot may use: the thread CPU time spent
// inside the outermost Platform::Call (the drivers and the services they call;
// host code between calls is not counted, nor time blocked in a system call).
// A timer on that thread's CPU clock is armed for what is left while a call
// runs and disarmed when it returns or the boot ends.
//
// When it is spent, the timer's signal (Signal(), again every kRetry) ends
// the boot only when it interrupts an image's own code: there the thread
// holds nothing of the host's (no lock, no half-made allocation), so it can
// be abandoned the way a reset abandons it. In platform or library code the
// signal returns and tries again.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <sys/types.h>

namespace platform {

class BootBudget {
 public:
  static int Signal();  // a real-time signal; libFuzzer's -timeout keeps SIGALRM
  static constexpr std::chrono::milliseconds kRetry{10};

  // The budget's owner is told when it is spent in image code; it ends the
  // boot (and does not return) or returns to let the signal try again.
  using SpentFunction = void (*)(uintptr_t rip);

  explicit BootBudget(std::chrono::nanoseconds limit, SpentFunction spent);  // zero: no limit
  ~BootBudget();
  BootBudget(const BootBudget &) = delete;
  BootBudget &operator=(const BootBudget &) = delete;

  // Around the outermost call into firmware (Leave also on its longjmp path).
  void Enter();
  void Leave();

  std::chrono::nanoseconds Limit() const { return limit_; }
  std::chrono::nanoseconds Used() const { return used_; }

  // Signal entry.
  void OnSignal(uintptr_t rip) const;

 private:
  bool EnsureTimer();

  std::chrono::nanoseconds limit_;
  std::chrono::nanoseconds used_{0};
  SpentFunction spent_;
  timer_t timer_{};
  pid_t timerThread_ = 0;  // the thread whose CPU clock timer_ counts; 0: none
  pid_t timerProcess_ = 0;
  std::chrono::nanoseconds enteredAt_{0};
  bool armed_ = false;
};

}  // namespace platform
