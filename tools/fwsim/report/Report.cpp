#include "report/Report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "report/Pages.h"

namespace fwsim::report {

std::string Row(const std::string &term, const std::string &html) {
  return "<dt>" + Escape(term) + "</dt><dd>" + html + "</dd>\n";
}

std::string ErrorParagraph(const Json &document) {
  const Json &error = Member(document, "error");
  if (!error.is_object()) return "";
  return "<p class=\"error\" role=\"alert\"><strong>fwsim " + Escape(Text(Member(error, "command"))) + " (exit " +
         Escape(Text(Member(error, "exit_code"))) + "):</strong> " + Escape(Text(Member(error, "message"))) + "</p>\n";
}

Page RefusalPage(const std::string &command, const Json &document) {
  return {"refusal", "fwsim " + command + ": refused", "fwsim " + command + ": refused", ErrorParagraph(document)};
}

std::string Render(const std::string &command, const Json &document, const std::string &version) {
  Page page;
  if (document.is_object() && document.size() == 1 && document.contains("error"))
    page = RefusalPage(command, document);
  else if (command == "update")
    page = UpdatePage(document);
  else if (command == "boot")
    page = BootPage(document);
  else if (command == "verify")
    page = VerifyPage(document);
  else if (command == "image show")
    page = ImagePage(document);
  else
    page = RefusalPage(command, document);
  return RenderPage(page, document, version);
}

bool WriteFile(const std::string &path, const std::string &text, std::string *error) {
  const std::string temporary = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      *error = "cannot create " + temporary + ": " + std::strerror(errno);
      return false;
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      *error = "cannot write " + temporary + ": " + std::strerror(errno);
      out.close();
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace fwsim::report
