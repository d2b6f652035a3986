#include "platform/core/BootBudget.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/EfiTraps.h"

namespace platform {

namespace {

using std::chrono::nanoseconds;

// The budget whose timer is armed (inside a call); nullptr between calls.
std::atomic<const BootBudget *> gArmed{nullptr};

nanoseconds ThreadCpuTime() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + nanoseconds(now.tv_nsec);
}

timespec ToTimespec(nanoseconds value) {
  return {static_cast<time_t>(value.count() / 1'000'000'000), static_cast<long>(value.count() % 1'000'000'000)};
}

void OnBudgetSignal(int, siginfo_t *info, void *context) {
  // The image may have left EFLAGS.AC set; the host code that ends the boot
  // must not run with it.
  ClearAlignmentCheck();
  const BootBudget *budget = gArmed.load(std::memory_order_relaxed);
  if (info->si_code != SI_TIMER || budget == nullptr || info->si_value.sival_ptr != budget) return;
  budget->OnSignal(static_cast<uintptr_t>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]));
}

// Once per process, and kept: a signal of a timer deleted a moment ago must
// find a handler, not the default action (which ends the process).
// NODEFER: the boot ends with a longjmp out of the handler, which keeps the
// signal mask, and the next call's signal must still be delivered. RESTART:
// system calls of platform code the signal interrupts go on.
bool InstallHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnBudgetSignal;
  action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(BootBudget::Signal(), &action, nullptr) == 0;
}

}  // namespace

int BootBudget::Signal() { return SIGRTMIN + 2; }

BootBudget::BootBudget(nanoseconds limit, SpentFunction spent) : limit_(limit), spent_(spent) {}

BootBudget::~BootBudget() {
  Leave();
  if (timerThread_ != 0) timer_delete(timer_);
}

bool BootBudget::EnsureTimer() {
  const pid_t thread = gettid();
  if (timerThread_ == thread) return true;
  // A timer made on another thread counts that thread's time. (After a fork
  // the parent's timer is gone: its id means nothing here.)
  if (timerThread_ != 0 && timerProcess_ == getpid()) timer_delete(timer_);
  timerThread_ = 0;
  static const bool installed = InstallHandler();
  sigevent event{};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = Signal();
  event.sigev_value.sival_ptr = this;
  event._sigev_un._tid = thread;
  if (!installed || timer_create(CLOCK_THREAD_CPUTIME_ID, &event, &timer_) != 0) {
    static bool told = false;
    if (!told)
      std::fprintf(stderr, "platform: no boot timeout: cannot arm a CPU-time timer: %s\n", std::strerror(errno));
    told = true;
    return false;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, Signal());
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  timerThread_ = thread;
  timerProcess_ = getpid();
  return true;
}

void BootBudget::Enter() {
  if (limit_.count() <= 0 || armed_ || !EnsureTimer()) return;
  enteredAt_ = ThreadCpuTime();
  // Spent already: the signal comes at once.
  const nanoseconds left = std::max<nanoseconds>(limit_ - used_, std::chrono::microseconds(1));
  itimerspec spec{};
  spec.it_value = ToTimespec(enteredAt_ + left);
  spec.it_interval = ToTimespec(kRetry);
  gArmed.store(this, std::memory_order_relaxed);
  armed_ = timer_settime(timer_, TIMER_ABSTIME, &spec, nullptr) == 0;
  if (!armed_) gArmed.store(nullptr, std::memory_order_relaxed);
}

void BootBudget::Leave() {
  if (!armed_) return;
  const itimerspec off{};
  timer_settime(timer_, 0, &off, nullptr);
  gArmed.store(nullptr, std::memory_order_relaxed);
  used_ += ThreadCpuTime() - enteredAt_;
  armed_ = false;
}

void BootBudget::OnSignal(uintptr_t rip) const { spent_(rip); }

}  // namespace platform
