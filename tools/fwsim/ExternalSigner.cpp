#include "ExternalSigner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Command.h"
#include "CommandWords.h"

namespace fwsim {
namespace {

// The ends of the signing command's stdin and stdout, each closed on exec.
struct SignerPipes {
  int in[2];
  int out[2];
};

SignerPipes OpenPipes() {
  SignerPipes pipes;
  if (::pipe2(pipes.in, O_CLOEXEC) != 0) throw CommandError(kExitBadInput, "cannot run the signing command: no pipe");
  if (::pipe2(pipes.out, O_CLOEXEC) != 0) {
    ::close(pipes.in[0]);
    ::close(pipes.in[1]);
    throw CommandError(kExitBadInput, "cannot run the signing command: no pipe");
  }
  return pipes;
}

// Starts argv on the pipes; the parent keeps the write end of its stdin and
// the read end of its stdout.
pid_t StartSigner(const std::vector<std::string> &argv, const SignerPipes &pipes) {
  std::vector<std::string> copy = argv;
  std::vector<char *> cargv;
  for (std::string &a : copy) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipes.in[0], STDIN_FILENO);
    ::dup2(pipes.out[1], STDOUT_FILENO);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(pipes.in[0]);
  ::close(pipes.out[1]);
  if (pid < 0) {
    ::close(pipes.in[1]);
    ::close(pipes.out[0]);
    throw CommandError(kExitBadInput, "cannot run the signing command: fork failed");
  }
  return pid;
}

// Writes the next part of data; closes the pipe once all is written, or
// once the command stopped reading.
void WriteSome(pollfd &to, std::span<const uint8_t> data, size_t &written) {
  ssize_t n = ::write(to.fd, data.data() + written, std::min<size_t>(data.size() - written, 65536));
  if (n > 0) written += static_cast<size_t>(n);
  if (n < 0 && errno != EINTR && errno != EAGAIN) written = data.size();
  if (written >= data.size()) {
    ::close(to.fd);
    to.fd = -1;
  }
}

// Reads what the command wrote; closes the pipe at its end.
void ReadSome(pollfd &from, std::vector<uint8_t> &result) {
  uint8_t buffer[4096];
  ssize_t n = ::read(from.fd, buffer, sizeof buffer);
  if (n > 0) {
    result.insert(result.end(), buffer, buffer + n);
  } else if (n == 0 || errno != EINTR) {
    ::close(from.fd);
    from.fd = -1;
  }
}

// Feeds data to the command's stdin while reading its stdout, so that
// neither pipe fills up; returns all it wrote.
std::vector<uint8_t> Exchange(int toCommand, int fromCommand, std::span<const uint8_t> data) {
  // A command that stops reading early must not kill us with SIGPIPE.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::vector<uint8_t> result;
  size_t written = 0;
  pollfd fds[2] = {{toCommand, POLLOUT, 0}, {fromCommand, POLLIN, 0}};
  if (data.empty()) {
    ::close(toCommand);
    fds[0].fd = -1;
  }
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents != 0) WriteSome(fds[0], data, written);
    if (fds[1].fd >= 0 && fds[1].revents != 0) ReadSome(fds[1], result);
  }
  if (fds[0].fd >= 0) ::close(fds[0].fd);
  ::sigaction(SIGPIPE, &old, nullptr);
  return result;
}

// Waits for the command; a CommandError unless it exited with status 0.
void WaitForSigner(pid_t pid, const std::string &name) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw CommandError(kExitBadInput, "the signing command " + name + " could not be run");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CommandError(kExitBadInput, "the signing command " + name + " failed (" +
                                          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                             : std::string("killed by a signal")) +
                                          "); nothing was written");
  }
}

}  // namespace

std::vector<uint8_t> RunSigningCommand(const std::vector<std::string> &argv, std::span<const uint8_t> data) {
  const SignerPipes pipes = OpenPipes();
  const pid_t pid = StartSigner(argv, pipes);
  std::vector<uint8_t> result = Exchange(pipes.in[1], pipes.out[0], data);
  WaitForSigner(pid, argv[0]);
  return result;
}

platform::updateimage::Signer CommandSigner(const std::string &command, const platform::updateimage::KeyId &keyId) {
  std::vector<std::string> argv = SplitCommand(command);
  // The lambda owns its copy of argv, so the signer may outlive this call; quoting errors have
  // already been thrown by then.
  return {keyId, [argv](platform::updateimage::Bytes data) { return RunSigningCommand(argv, data); }};
}

}  // namespace fwsim
