#include "VerifyWorkers.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <string>

namespace fwsim {
namespace {

// write may accept only part of the text, so the loop continues from done; an interrupted call is
// repeated, any other failure gives false.
bool WriteAll(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A worker: jobs first, first + step, ...; one line "index<TAB>json" each.
[[noreturn]] void Work(int fd, size_t first, size_t step, size_t count, const std::function<Json(size_t)> &job) {
  for (size_t i = first; i < count; i += step) {
    Json result = job(i);
    // The dump is compact and escapes newlines inside strings, so one result is one line. Invalid
    // UTF-8 is replaced, as it would otherwise throw.
    if (!WriteAll(fd, std::to_string(i) + "\t" + result.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"))
      break;
  }
  ::_exit(0);
}

void Collect(const std::string &line, std::vector<std::optional<Json>> &results) {
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return;
  const size_t index = std::stoul(line.substr(0, tab));
  // Parsing without exceptions yields a discarded value for bad JSON, and the slot then stays
  // empty.
  Json parsed = Json::parse(line.substr(tab + 1), nullptr, false);
  if (index < results.size() && !parsed.is_discarded()) results[index] = std::move(parsed);
}

}  // namespace

std::vector<std::optional<Json>> RunOnWorkers(size_t count, unsigned workers, const std::function<Json(size_t)> &job) {
  std::vector<std::optional<Json>> results(count);
  if (count == 0) return results;
  if (workers == 0) workers = 1;
  if (workers > count) workers = static_cast<unsigned>(count);
  std::cout.flush();
  std::fflush(nullptr);
  struct Worker {
    pid_t pid;
    int fd;
    std::string pending;
  };
  std::vector<Worker> running;
  for (unsigned w = 0; w < workers; ++w) {
    int fds[2];
    if (::pipe(fds) != 0) break;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      for (const Worker &other : running) ::close(other.fd);
      Work(fds[1], w, workers, count, job);
    }
    ::close(fds[1]);
    if (pid < 0) {
      ::close(fds[0]);
      break;
    }
    running.push_back({pid, fds[0], ""});
  }
  // Without any worker process the jobs run here, one after another.
  if (running.empty()) {
    for (size_t i = 0; i < count; ++i) results[i] = job(i);
    return results;
  }
  // Jobs of workers that could not be started.
  const size_t started = running.size();
  std::vector<pollfd> polls;
  for (const Worker &w : running) polls.push_back({w.fd, POLLIN, 0});
  size_t open = polls.size();
  while (open > 0) {
    if (::poll(polls.data(), polls.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = 0; i < polls.size(); ++i) {
      if (polls[i].fd < 0 || (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(polls[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(polls[i].fd);
        polls[i].fd = -1;
        --open;
        continue;
      }
      std::string &pending = running[i].pending;
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
        Collect(pending.substr(0, end), results);
    }
  }
  for (const Worker &w : running) {
    int status = 0;
    while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  if (started < workers) {
    for (size_t i = 0; i < count; ++i)
      if (i % workers >= started) results[i] = job(i);
  }
  return results;
}

}  // namespace fwsim
