// What fwsim boot can say of each step beyond its status, added to its JSON
// document (and so shown by its report): the measurements the step added,
// the image execution records it left, and for an image verified against
// Secure Boot databases the signer and the database entry that decided;
// and whether the event log replays to the PCR values read at the end.
#pragma once

#include "Output.h"
#include "platform/scenario/BootReplay.h"

namespace fwsim {

// Adds to each step of out["steps"] (in the order of result.steps)
// "measurements" and "execution_records" (indices into the document's
// "measurements" and "execution_info"), and for a request with a file in a
// scenario with "secure-boot" a "secure_boot" object {"allowed","reason",
// "revoked","signature_service_asked","signatures"}. With measured boot,
// "event_log_replay": {"events","matches","differing"} (null when the PCRs
// could not be read).
void AddBootFacts(Json &out, const platform::dxe::Scenario &scenario, const platform::dxe::ReplayResult &result);

}  // namespace fwsim
