#include "CliText.h"

namespace fwsim {

namespace {

// Value names that stand for a number or a word, not a path.
bool IsPlainWord(const std::string &name) {
  for (const char *word : {"NAME", "OFFSET", "REV", "FLAGS", "UINT", "INT", "NUMBER", "FLOAT"}) {
    if (name == word) return true;
  }
  return false;
}

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> members;
  std::string member;
  for (char c : text) {
    if (c == separator) {
      members.push_back(member);
      member.clear();
    } else {
      member += c;
    }
  }
  members.push_back(member);
  return members;
}

// "{on,off}" into its members; empty when text is not such a set.
std::vector<std::string> SetMembers(const std::string &text) {
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return {};
  return Split(text.substr(1, text.size() - 2), ',');
}

ValueKind KindOf(const ValueText &value) {
  if (!value.choices.empty()) return ValueKind::Choice;
  if (value.name == "DIR") return ValueKind::Directory;
  if (value.name == "CMD") return ValueKind::Command;
  if (IsPlainWord(value.name)) return ValueKind::None;
  return ValueKind::File;
}

}  // namespace

ValueText ValueOf(const CLI::Option &option) {
  ValueText value;
  // get_type_name() is the value name, then ":" and each validator's
  // description; empty for a flag (--help prints no value for it either).
  const std::string full = option.get_type_name();
  if (full.empty() || option.get_type_size() == 0) return value;
  const size_t colon = full.find(':');
  value.name = full.substr(0, colon);
  if (colon != std::string::npos) {
    value.constraint = full.substr(colon + 1);
    value.choices = SetMembers(value.constraint);
  }
  // "efi|host": the name itself lists the values.
  if (value.choices.empty() && value.name.find('|') != std::string::npos) value.choices = Split(value.name, '|');
  // A positional with no value name of its own is called by its name.
  if (value.name == "TEXT" && option.get_positional()) value.name = option.get_name();
  value.repeats = option.get_expected_max() == CLI::detail::expected_max_vector_size;
  value.kind = KindOf(value);
  return value;
}

std::string OptionNames(const CLI::Option &option) {
  std::string names;
  for (const std::string &name : option.get_snames()) names += (names.empty() ? "-" : ", -") + name;
  for (const std::string &name : option.get_lnames()) names += (names.empty() ? "--" : ", --") + name;
  return names;
}

std::vector<const CLI::Option *> NamedOptions(const CLI::App &command) {
  const CLI::Option *help = command.get_help_ptr();
  return command.get_options([help](const CLI::Option *o) { return o != help && o->nonpositional(); });
}

std::vector<const CLI::Option *> Positionals(const CLI::App &command) {
  return command.get_options([](const CLI::Option *o) { return !o->nonpositional(); });
}

std::vector<const CLI::App *> Subcommands(const CLI::App &command) {
  return command.get_subcommands([](const CLI::App *) { return true; });
}

}  // namespace fwsim
