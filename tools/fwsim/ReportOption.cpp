#include "ReportOption.h"

#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "Options.h"
#include "Version.h"
#include "report/Report.h"

namespace fwsim {

namespace fs = std::filesystem;

void AddReportOption(CLI::App &command, CommonOptions &common) {
  AddValue(command, "--report", common.report, "also write the report as one self-contained HTML page")
      ->type_name("FILE.html");
}

void CheckReportTarget(const CommonOptions &common) {
  if (common.report.empty()) return;
  const fs::path path(common.report);
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw CommandError(kExitBadInput, "--report " + common.report + " is a directory");
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  if (!fs::is_directory(dir, ec)) {
    throw CommandError(kExitBadInput, "--report " + common.report + ": no directory " + dir.string());
  }
  if (access(dir.c_str(), W_OK | X_OK) != 0) {
    throw CommandError(kExitBadInput,
                       "--report " + common.report + ": the directory " + dir.string() + " is not writable");
  }
}

int WriteReport(const CommonOptions &common, const std::string &command, const Json &document, int exit) {
  if (common.report.empty()) return exit;
  std::string error;
  if (report::WriteFile(common.report, report::Render(command, document, kVersion), &error)) return exit;
  std::cerr << "fwsim " << command << ": the report cannot be written: " << error << "\n";
  return exit == kExitOk ? kExitBadInput : exit;
}

}  // namespace fwsim
