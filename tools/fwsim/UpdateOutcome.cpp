#include "UpdateOutcome.h"

#include "platform/app/UpdateApplication.h"
#include "platform/core/Text.h"

namespace fwsim {
namespace {

std::string CodeText(const std::optional<uint32_t> &code) {
  if (!code) return "the platform reset or halted during the call";
  return "returned " + platform::Hex(*code, 8) + " " + platform::ResultCodeName(*code);
}

}  // namespace

std::string ValidateOnlyResult(const UpdateOutcome &o) {
  return std::string("result: ") +
         (o.validate.code == UPDATE_OK ? "the image is valid for this board" : "Validate refused the image");
}

std::string MeNotReached(const UpdateOutcome &o) {
  if (o.validate.code != UPDATE_OK)
    return "Validate failed (" + CodeText(o.validate.code) + "), so Update was not called";
  if (!o.update) return "Update was not called";
  if (o.update->code != UPDATE_OK) return "Update failed (" + CodeText(o.update->code) + ") before the ME pass";
  if (!o.writePhase) return "the update pass ended before its region passes (no write phase)";
  return "";
}

}  // namespace fwsim
