/*
 * Lets an outside program produce signatures, passing data in and the signature out through pipes.
 * CommandSigner splits the command line once and returns a signer whose callback runs
 * RunSigningCommand for each signature. Failures are thrown as CommandError: usage errors from the
 * splitting, bad-input errors from the run. A signature is returned only after the child's exit
 * status has been checked.
 */
#include "ExternalSigner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "Command.h"

namespace fwsim {

std::vector<std::string> SplitCommand(const std::string &command) {
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty() so that a quoted empty string still counts as a word: a '' b
  // gives three words, the middle one empty.
  bool inWord = false;
  for (size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    // Quoted text is appended to the current word and does not end it, so --k='a b'c becomes the
    // single word --k=a bc.
    if (c == '\'') {
      const size_t end = command.find('\'', i + 1);
      if (end == std::string::npos) throw CommandError(kExitUsage, "--sign-with-command: unclosed ' in " + command);
      word += command.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '"') {
      size_t j = i + 1;
      for (; j < command.size() && command[j] != '"'; ++j) {
        // Skipping the backslash here also keeps an escaped quote from ending the loop. Before any
        // other character the backslash is kept.
        if (command[j] == '\\' && j + 1 < command.size() && (command[j + 1] == '"' || command[j + 1] == '\\')) ++j;
        word += command[j];
      }
      if (j >= command.size()) throw CommandError(kExitUsage, "--sign-with-command: unclosed \" in " + command);
      // A backslash that is the very last character fails this test and is kept literally by the
      // final branch.
      i = j;
    } else if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else {
      word += c;
    }
  }
  if (inWord) words.push_back(word);
  if (words.empty()) throw CommandError(kExitUsage, "--sign-with-command is empty");
  return words;
}

// argv must hold at least one word, which SplitCommand guarantees.
std::vector<uint8_t> RunSigningCommand(const std::vector<std::string> &argv, std::span<const uint8_t> data) {
  int in[2], out[2];
  // Close-on-exec matters for in[1]: a child that kept a copy would hold its own input open and
  // never see end of file. The copies dup2 makes on stdin and stdout do not inherit the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) throw CommandError(kExitBadInput, "cannot run the signing command: no pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    throw CommandError(kExitBadInput, "cannot run the signing command: no pipe");
  }
  // execvp wants mutable, null-terminated pointers. They point into copy, which must stay alive
  // and unchanged until the fork.
  std::vector<std::string> copy = argv;
  std::vector<char *> cargv;
  for (std::string &a : copy) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    throw CommandError(kExitBadInput, "cannot run the signing command: fork failed");
  }
  // A command that stops reading early must not kill us with SIGPIPE.
  struct sigaction ignore {}, old {};
  // Set after the fork on purpose: an ignored signal stays ignored across exec, and the command
  // should not inherit that. The setting is process-wide, so the old one is restored after the
  // loop.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  std::vector<uint8_t> result;
  size_t written = 0;
  pollfd fds[2] = {{in[1], POLLOUT, 0}, {out[0], POLLIN, 0}};
  // With nothing to write, closing at once gives the command end of file. poll skips negative
  // descriptors, so -1 marks a finished side here and below.
  if (data.empty()) {
    ::close(in[1]);
    fds[0].fd = -1;
  }
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].fd >= 0 && fds[0].revents != 0) {
      ssize_t n = ::write(fds[0].fd, data.data() + written, std::min<size_t>(data.size() - written, 65536));
      if (n > 0) written += static_cast<size_t>(n);
      // A command that closed its input early gives EPIPE. The rest of the data is dropped without
      // an error, as the exit status decides whether the run succeeded.
      if (n < 0 && errno != EINTR && errno != EAGAIN) written = data.size();
      if (written >= data.size()) {
        ::close(fds[0].fd);
        fds[0].fd = -1;
      }
    }
    if (fds[1].fd >= 0 && fds[1].revents != 0) {
      uint8_t buffer[4096];
      ssize_t n = ::read(fds[1].fd, buffer, sizeof buffer);
      if (n > 0) {
        result.insert(result.end(), buffer, buffer + n);
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[1].fd);
        fds[1].fd = -1;
      }
    }
  }
  if (fds[0].fd >= 0) ::close(fds[0].fd);
  ::sigaction(SIGPIPE, &old, nullptr);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The child exits with 127 when execvp fails. A command that itself exits with 127 gets the same
  // message.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    throw CommandError(kExitBadInput, "the signing command " + argv[0] + " could not be run");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw CommandError(kExitBadInput, "the signing command " + argv[0] + " failed (" +
                                          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                             : std::string("killed by a signal")) +
                                          "); nothing was written");
  }
  return result;
}

platform::updateimage::Signer CommandSigner(const std::string &command, const platform::updateimage::KeyId &keyId) {
  std::vector<std::string> argv = SplitCommand(command);
  // The lambda owns its copy of argv, so the signer may outlive this call; quoting errors have
  // already been thrown by then.
  return {keyId, [argv](platform::updateimage::Bytes data) { return RunSigningCommand(argv, data); }};
}

}  // namespace fwsim
