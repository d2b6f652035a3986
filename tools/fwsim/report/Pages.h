// One body per command; Render() picks the one for the command.
#pragma once

#include "report/Html.h"

namespace fwsim::report {

Page UpdatePage(const Json &document);
Page BootPage(const Json &document);
Page VerifyPage(const Json &document);
Page ImagePage(const Json &document);

// A refusal the command printed instead of a report: the error object alone.
Page RefusalPage(const std::string &command, const Json &document);

// <dt>term</dt><dd>html</dd>
std::string Row(const std::string &term, const std::string &html);
// The "error" member as a paragraph ("" when there is none).
std::string ErrorParagraph(const Json &document);

}  // namespace fwsim::report
