#include "Passphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "Command.h"
#include "platform/core/Files.h"

namespace fwsim {
namespace {

// More than any passphrase a person types; a longer file is not one.
constexpr size_t kMaxPassFile = 4096;

// "pw\r\n" gives "pw". Without a newline find returns npos, and substr then takes the whole text.
std::string FirstLine(const std::string &text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::optional<std::string> AskOnTerminal(const std::string &keyFile) {
  // Opening the terminal directly lets the prompt work while stdin or stdout is redirected.
  int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool echoOff = ::tcgetattr(tty, &saved) == 0;
  // Echo is changed only if the old settings could be read, since otherwise there would be nothing
  // to restore.
  if (echoOff) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  const std::string prompt = "Passphrase for " + keyFile + ": ";
  (void)!::write(tty, prompt.data(), prompt.size());
  std::string line;
  char c;
  while (line.size() < kMaxPassFile && ::read(tty, &c, 1) == 1 && c != '\n') line += c;
  if (echoOff) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  return FirstLine(line);
}

}  // namespace

platform::updateimage::PassphraseSource KeyPassphrase(const std::string &passFile, const std::string &keyFile) {
  return [passFile, keyFile]() -> std::optional<std::string> {
    if (!passFile.empty()) {
      std::vector<uint8_t> bytes;
      try {
        bytes = platform::ReadBinaryFile(passFile, kMaxPassFile);
      } catch (const platform::FileError &e) {
        throw CommandError(kExitBadInput, std::string("--key-pass-file: ") + e.what());
      }
      return FirstLine(std::string(bytes.begin(), bytes.end()));
    }
    std::optional<std::string> typed = AskOnTerminal(keyFile);
    if (!typed) {
      throw CommandError(kExitBadInput, keyFile +
                                            " is encrypted and there is no terminal to ask for its passphrase on; "
                                            "give it with --key-pass-file FILE");
    }
    return typed;
  };
}

}  // namespace fwsim
