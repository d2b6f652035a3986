#include "support/FwsimRun.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <csignal>

namespace fwtest {

nlohmann::json FwsimRun::Json() const {
  try {
    // Empty output, or text after the first JSON value, throws as well, so a stray message on
    // stdout fails the test.
    return nlohmann::json::parse(out);
  } catch (const nlohmann::json::exception &e) {
    ADD_FAILURE() << "stdout is not one JSON document (" << e.what() << "):\n" << out << "\nstderr:\n" << err;
    return nullptr;
  }
}

namespace {

// "0x1F": a number written as hex text. Decimal-looking strings are left
// alone: the identity record's id strings are text that holds digits.
bool IsNumberText(const std::string &text) {
  // At least one digit must follow the prefix: "0x1F" passes, "0x" and "0x1G" do not.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
  for (size_t at = 2; at < text.size(); ++at) {
    if (!std::isxdigit(static_cast<unsigned char>(text[at]))) return false;
  }
  return true;
}

// Depth first, with the path growing by a key or an index at each level: {"a":[{"b":"0x1F"}]}
// reports /a/0/b = "0x1F", the quotes coming from dump().
void Walk(const nlohmann::json &node, const std::string &pointer, std::vector<std::string> &found) {
  if (node.is_string() && IsNumberText(node.get<std::string>())) found.push_back(pointer + " = " + node.dump());
  if (node.is_object())
    for (auto it = node.begin(); it != node.end(); ++it) Walk(it.value(), pointer + "/" + it.key(), found);
  if (node.is_array())
    for (size_t i = 0; i < node.size(); ++i) Walk(node[i], pointer + "/" + std::to_string(i), found);
}

}  // namespace

std::vector<std::string> NumbersAsStrings(const nlohmann::json &document) {
  std::vector<std::string> found;
  Walk(document, "", found);
  return found;
}

FwsimRun RunFwsim(const std::vector<std::string> &args, const FwsimLimits &limits) {
  FwsimRun run;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0) return run;
  if (::pipe(errPipe) != 0) {
    ::close(outPipe[0]);
    ::close(outPipe[1]);
    return run;
  }
  // The input goes into a pipe before the tool starts (it is small).
  int inPipe[2];
  if (::pipe(inPipe) != 0) return run;
  if (!limits.input.empty() &&
      ::write(inPipe[1], limits.input.data(), limits.input.size()) != static_cast<ssize_t>(limits.input.size())) {
    ADD_FAILURE() << "the tool's input does not fit a pipe";
  }
  ::close(inPipe[1]);
  std::vector<std::string> argv = {FWSIM_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> cargv;
  for (std::string &a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inPipe[0], STDIN_FILENO);
    ::close(inPipe[0]);
    for (const std::string &setting : limits.environment) ::putenv(const_cast<char *>(setting.c_str()));
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (limits.fileSizeLimit) {
      rlimit limit{*limits.fileSizeLimit, *limits.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ::execv(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(inPipe[0]);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return run;
  }
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string *sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace fwtest
