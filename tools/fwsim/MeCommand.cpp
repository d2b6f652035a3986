// fwsim me build: make an ME image in the vendor's formats from a JSON
// description, for fwsim pack --me and for board init --me.
#include <iostream>

#include "Command.h"
#include "Options.h"
#include "Output.h"
#include "platform/core/Files.h"
#include "platform/updateimage/MeImageBuild.h"

namespace fwsim {
namespace {

namespace ui = platform::updateimage;

// A description is a short list of partitions; anything longer is not one.
constexpr size_t kMaxDescription = 1u << 20;

// Used twice, as the footer of the build subcommand and in the registration at the end, so an edit
// changes both.
const char kDescription[] =
    "build writes a complete ME image from DESCRIPTION.json: a flash partition table ($FPT)\n"
    "with one code partition directory ($CPD) per listed partition, each holding a $MN2\n"
    "manifest (vendor 0x8086, the version, a CRC-32 over the partition) with extension 22\n"
    "(partition length and variant key). The description:\n"
    "  {\"partitions\": [{\"name\": \"FTPR\", \"version\": \"16.1.25.1932\", \"variant_key\": 0}, ...],\n"
    "   \"extra_variants\": [...],   partitions laid past the table's end (more variants)\n"
    "   \"bare_cpd\": \"NAME\",        the listed partition NAME alone, without a table\n"
    "   \"table_entries\": N}        pad the table with empty entries up to N (at most 57)\n"
    "A partition may also give \"body_size\" (bytes after its manifest, default 512).\n"
    "See docs/me-images.md.\n";

struct BuildOptions {
  std::string description, output;
};

// Json is an ordered type, so the keys print in the order written here.
Json PartitionJson(const ui::MePartitionSpec &p) {
  return Json{{"name", p.name}, {"version", ui::MeVersionText(p.version)}, {"variant_key", p.variantKey}};
}

int RunBuild(const BuildOptions &options, const CommonOptions &common) {
  ui::MeImageSpec spec;
  std::vector<uint8_t> image;
  try {
    const std::vector<uint8_t> text = platform::ReadBinaryFile(options.description, kMaxDescription);
    spec = ui::ParseMeImageDescription(std::string(text.begin(), text.end()));
    image = ui::BuildMeImage(spec);
  } catch (const std::invalid_argument &e) {
    throw CommandError(kExitBadInput, options.description + ": " + e.what());
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }
  try {
    platform::WriteBinaryFile(options.output, image);
  } catch (const std::runtime_error &e) {
    throw CommandError(kExitBadInput, e.what());
  }

  const std::string layout = spec.bareCpd.empty() ? "fpt" : "bare_cpd";
  if (common.json) {
    Json partitions = Json::array(), extras = Json::array();
    for (const auto &p : spec.partitions)
      if (spec.bareCpd.empty() || p.name == spec.bareCpd) partitions.push_back(PartitionJson(p));
    for (const auto &p : spec.extraVariants) extras.push_back(PartitionJson(p));
    PrintJson(Json{{"output", options.output},
                   {"size", image.size()},
                   {"layout", layout},
                   {"partitions", partitions},
                   {"extra_variants", extras}});
    return kExitOk;
  }
  if (spec.bareCpd.empty()) {
    std::cout << "ME image with a partition table of " << std::max<size_t>(spec.tableEntries, spec.partitions.size())
              << " entries\n";
  } else {
    std::cout << "bare ME partition " << spec.bareCpd << "\n";
  }
  for (const auto &p : spec.partitions) {
    if (!spec.bareCpd.empty() && p.name != spec.bareCpd) continue;
    std::cout << "  " << p.name << "  " << ui::MeVersionText(p.version) << "  variant key " << p.variantKey << "\n";
  }
  for (const auto &p : spec.extraVariants) {
    std::cout << "  " << p.name << "  " << ui::MeVersionText(p.version) << "  variant key " << p.variantKey
              << "  (past the table)\n";
  }
  std::cout << "wrote " << options.output << " (" << image.size() << " bytes)\n";
  return kExitOk;
}

RunFunction Setup(CLI::App &command, CommonOptions &common) {
  command.require_subcommand(1);
  // CLI11 keeps references to these fields and fills them while parsing, after Setup has returned.
  // The returned function holds a copy of the shared pointer, which keeps them alive until
  // RunBuild reads them. common is held by reference, so the caller must keep it alive as long.
  auto build = std::make_shared<BuildOptions>();
  CLI::App *buildCommand = command.add_subcommand("build", "build an ME image from a JSON description");
  buildCommand->add_option("description", build->description, "the description of the image")
      ->required()
      ->type_name("DESCRIPTION.json");
  AddValue(*buildCommand, "-o,--output", build->output, "the ME image to write")->required()->type_name("ME.bin");
  buildCommand->add_flag("--json", common.json, "print the result as JSON");
  buildCommand->footer(kDescription);
  return [build, buildCommand, &common] {
    // require_subcommand(1) already makes CLI11 insist on a subcommand, so the throw below is a
    // fallback.
    if (buildCommand->parsed()) return RunBuild(*build, common);
    throw CommandError(kExitUsage, "build");
  };
}

// Constructed during static initialization; Setup is reached only through this object.
Registration me{{"me", "build ME firmware images (build)", kDescription, Setup}};

}  // namespace
}  // namespace fwsim
