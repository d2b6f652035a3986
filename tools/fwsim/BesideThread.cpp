#include "BesideThread.h"

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace fwsim::beside {
namespace {

// Never destroyed: the thread waits on it until the process ends.
struct Helper {
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> task;  // handed over, not yet taken
  bool busy = false;           // handed over or running

  Helper() {
    std::thread([this] {
      for (;;) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return static_cast<bool>(task); });
        std::function<void()> run = std::move(task);
        task = nullptr;
        hold.unlock();
        run();
        hold.lock();
        busy = false;
        changed.notify_all();
      }
    }).detach();
  }
};

Helper &OfThisProcess() {
  static pid_t owner = 0;
  static Helper *helper = nullptr;
  if (helper == nullptr || owner != ::getpid()) {
    helper = new Helper;  // a forked child's copy of the parent's has no thread
    owner = ::getpid();
  }
  return *helper;
}

}  // namespace

void Start(std::function<void()> task) {
  Helper &h = OfThisProcess();
  std::unique_lock<std::mutex> hold(h.lock);
  h.changed.wait(hold, [&h] { return !h.busy; });
  h.task = std::move(task);
  h.busy = true;
  h.changed.notify_all();
}

void Wait() {
  Helper &h = OfThisProcess();
  std::unique_lock<std::mutex> hold(h.lock);
  h.changed.wait(hold, [&h] { return !h.busy; });
}

}  // namespace fwsim::beside
