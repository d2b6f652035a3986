#include "ManPage.h"

#include <cctype>
#include <sstream>

#include "CliText.h"

namespace fwsim {

namespace {

// Text as roff reads it: backslashes and hyphens escaped (so options copy
// as typed), a leading '.' or '\'' kept from being a request.
std::string Escape(const std::string &text) {
  // "--board" becomes "\-\-board". Only the first character of the whole string is tested for a
  // request, which is why Lines calls this once per line.
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // "\&" prints nothing but moves the dot or quote off the start of the line: ".bin" becomes
  // "\&.bin".
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Groups lines between blank ones: "a\nb\n\n\nc" gives {a, b} and {c}. No paragraph and no line in
// the result is empty, which Indented and IsHeaded rely on when they take front() and back().
std::vector<std::vector<std::string>> Paragraphs(const std::string &text) {
  std::vector<std::vector<std::string>> paragraphs(1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) {
      // A new group is opened only after a filled one, so a run of blank lines counts as a single
      // break.
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      continue;
    }
    paragraphs.back().push_back(line);
  }
  // Empty text or a trailing blank line leaves an unfilled group at the end.
  if (paragraphs.back().empty()) paragraphs.pop_back();
  return paragraphs;
}

// The line must not be empty.
bool Indented(const std::string &line) { return line.front() == ' '; }

// A heading line ("Exit status:") over indented lines.
bool IsHeaded(const std::vector<std::string> &paragraph) {
  if (paragraph.size() < 2 || Indented(paragraph.front()) || paragraph.front().back() != ':') return false;
  for (size_t i = 1; i < paragraph.size(); ++i)
    if (!Indented(paragraph[i])) return false;
  return true;
}

// Lines laid out by hand (a table, a list) stay as they are; prose is filled.
void Lines(std::ostream &out, const std::vector<std::string> &lines, size_t from = 0) {
  // One indented line is enough to switch off filling for the whole batch, so a table keeps its
  // unindented rows in place too. With from at 1 the heading line is skipped.
  bool laidOut = false;
  for (size_t i = from; i < lines.size(); ++i) laidOut = laidOut || Indented(lines[i]);
  if (laidOut) out << ".nf\n";
  for (size_t i = from; i < lines.size(); ++i) out << Escape(lines[i]) << "\n";
  if (laidOut) out << ".fi\n";
}

// A --help text under .SH section. A headed paragraph ("Exit status:" over
// indented lines) becomes a section of its own after the prose with
// topLevel (the shared footer), else a subsection where it stands.
void Text(std::ostream &out, const std::string &text, const std::string &section, bool topLevel) {
  out << ".SH " << section << "\n";
  bool first = true;
  std::vector<std::vector<std::string>> headed;
  for (const std::vector<std::string> &paragraph : Paragraphs(text)) {
    if (IsHeaded(paragraph) && topLevel) {
      // Held back until the prose is out, because a new .SH here would pull the following
      // paragraphs under the wrong heading. For the shared footer, the --json and --driver
      // paragraphs land in NOTES and EXIT STATUS comes after them.
      headed.push_back(paragraph);
      continue;
    }
    if (IsHeaded(paragraph)) {
      // The heading loses its final colon: "Exit status:" becomes "Exit status".
      out << ".SS " << Escape(paragraph.front().substr(0, paragraph.front().size() - 1)) << "\n";
      Lines(out, paragraph, 1);
      first = true;
      continue;
    }
    if (!first) out << ".PP\n";
    first = false;
    Lines(out, paragraph);
  }
  for (const std::vector<std::string> &paragraph : headed) {
    out << ".SH " << Escape(Upper(paragraph.front().substr(0, paragraph.front().size() - 1))) << "\n";
    Lines(out, paragraph, 1);
  }
}

std::string ValueWords(const ValueText &value) {
  // The italic codes stay outside Escape, which would turn their backslashes into printed ones.
  return "\\fI" + Escape(value.name) + "\\fR" + (value.repeats ? " ..." : "");
}

// The words after an option's description: required, values, relations.
std::string Notes(const CLI::Option &option, const ValueText &value) {
  // Notes are gathered unescaped, joined and escaped once at the end: "required" and "needs
  // --board" give " (required; needs \-\-board)". With no notes the result is empty, without
  // brackets.
  std::vector<std::string> notes;
  if (option.get_required()) notes.push_back("required");
  if (!value.choices.empty() && value.name.find('|') == std::string::npos) {
    std::string list;
    for (const std::string &choice : value.choices) list += (list.empty() ? "" : ", ") + choice;
    notes.push_back("one of " + list);
  } else if (!value.constraint.empty()) {
    notes.push_back(value.constraint);
  }
  for (const CLI::Option *other : option.get_excludes()) notes.push_back("not with " + OptionNames(*other));
  for (const CLI::Option *other : option.get_needs()) notes.push_back("needs " + OptionNames(*other));
  std::string text;
  for (const std::string &note : notes) text += (text.empty() ? " (" : "; ") + note;
  return text.empty() ? "" : Escape(text + ")");
}

void OptionList(std::ostream &out, const CLI::App &command) {
  for (const CLI::Option *positional : Positionals(command)) {
    const ValueText value = ValueOf(*positional);
    out << ".TP\n"
        << ValueWords(value) << "\n"
        << Escape(positional->get_description()) << Notes(*positional, value) << "\n";
  }
  for (const CLI::Option *option : NamedOptions(command)) {
    const ValueText value = ValueOf(*option);
    std::string names;
    for (const std::string &name : option->get_snames())
      names += (names.empty() ? "" : ", ") + ("\\fB\\-" + Escape(name) + "\\fR");
    for (const std::string &name : option->get_lnames())
      names += (names.empty() ? "" : ", ") + ("\\fB\\-\\-" + Escape(name) + "\\fR");
    out << ".TP\n"
        << names << (value.name.empty() ? "" : " " + ValueWords(value)) << "\n"
        << Escape(option->get_description()) << Notes(*option, value) << "\n";
  }
}

// "fwsim [--driver efi|host] image show [OPTIONS] --board DIR UPDATE.bin"
void Synopsis(std::ostream &out, const std::string &words, const CLI::App &command) {
  out << "\\fBfwsim\\fR [\\fB\\-\\-driver\\fR \\fIefi\\fR|\\fIhost\\fR] \\fB" << Escape(words) << "\\fR";
  if (!NamedOptions(command).empty()) out << " [\\fIOPTIONS\\fR]";
  for (const CLI::Option *option : NamedOptions(command)) {
    if (!option->get_required()) continue;
    const ValueText value = ValueOf(*option);
    out << " \\fB\\-\\-" << Escape(option->get_lnames().front()) << "\\fR"
        << (value.name.empty() ? "" : " " + ValueWords(value));
  }
  for (const CLI::Option *positional : Positionals(command)) {
    const ValueText value = ValueOf(*positional);
    const std::string words = ValueWords(value);
    out << " " << (positional->get_required() ? words : "[" + words + "]");
  }
  out << "\n";
}

void Header(std::ostream &out, const std::string &page, const ManSource &source, const std::string &summary) {
  out << ".\\\" Generated by fwsim --help-man from the text of fwsim --help; edit that, not this.\n"
      << ".TH " << Upper(page) << " 1 \"\" \"fwsim " << source.version << "\" \"fwsim manual\"\n"
      << ".nh\n.ad l\n"  // option names stay whole, lines are not stretched
      << ".SH NAME\n"
      << Escape(page) << " \\- " << Escape(summary) << "\n";
}

void SeeAlso(std::ostream &out, const ManSource &source, const std::string &self) {
  out << ".SH SEE ALSO\n";
  std::string list;
  // The lambda lists the tool's page and then each command's; the loop leaves out the page being
  // written.
  for (const std::string &page : [&] {
         std::vector<std::string> pages{"fwsim"};
         for (const auto &[command, description] : source.commands) pages.push_back("fwsim-" + command->get_name());
         return pages;
       }()) {
    if (page == self) continue;
    list += (list.empty() ? "" : ",\n") + ("\\fB" + Escape(page) + "\\fR(1)");
  }
  out << list << "\n";
}

}  // namespace

std::string RootManPage(const ManSource &source) {
  std::ostringstream out;
  const CLI::App &root = *source.root;
  std::string summary = root.get_description();
  if (const size_t dash = summary.find(" - "); dash != std::string::npos) summary = summary.substr(dash + 3);
  Header(out, "fwsim", source, summary);
  out << ".SH SYNOPSIS\n"
      << "\\fBfwsim\\fR [\\fB\\-\\-driver\\fR \\fIefi\\fR|\\fIhost\\fR] \\fICOMMAND\\fR [\\fIOPTIONS\\fR] "
         "[\\fIARGUMENTS\\fR]\n"
      << ".br\n\\fBfwsim\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR\n.br\n\\fBfwsim \\-\\-version\\fR\n"
      << ".SH DESCRIPTION\n"
      << Escape(summary) << ".\n"
      << ".SH OPTIONS\n";
  OptionList(out, root);
  out << ".SH COMMANDS\n";
  for (const auto &[command, description] : source.commands) {
    out << ".TP\n\\fBfwsim\\-" << Escape(command->get_name()) << "\\fR(1)\n"
        << Escape(command->get_description()) << "\n";
  }
  Text(out, source.commonText, "NOTES", true);
  SeeAlso(out, source, "fwsim");
  return out.str();
}

std::string CommandManPage(const ManSource &source, const std::string &name) {
  for (const auto &[command, description] : source.commands) {
    if (command->get_name() != name) continue;
    std::ostringstream out;
    const std::string page = "fwsim-" + name;
    Header(out, page, source, command->get_description());
    const std::vector<const CLI::App *> nested = Subcommands(*command);
    out << ".SH SYNOPSIS\n";
    if (nested.empty()) Synopsis(out, name, *command);
    for (const CLI::App *sub : nested) {
      Synopsis(out, name + " " + sub->get_name(), *sub);
      out << ".br\n";
    }
    Text(out, description, "DESCRIPTION", false);
    if (nested.empty()) {
      out << ".SH OPTIONS\n";
      OptionList(out, *command);
    } else {
      out << ".SH COMMANDS\n";
      for (const CLI::App *sub : nested) {
        out << ".SS " << Escape("fwsim " + name + " " + sub->get_name()) << "\n"
            << Escape(sub->get_description()) << ".\n";
        OptionList(out, *sub);
      }
    }
    Text(out, source.commonText, "NOTES", true);
    SeeAlso(out, source, page);
    return out.str();
  }
  return "";
}

}  // namespace fwsim
