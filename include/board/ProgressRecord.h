// The progress record: what the update driver's progress callback receives a
// temporary copy of, after every written block and at both ends of the write
// phase.
#pragma once
#include "uefi/Base.h"

// Phase values.
#define PROGRESS_PHASE_IDLE 0x00u     // no write phase yet
#define PROGRESS_PHASE_WRITING 0x20u  // inside a write phase
#define PROGRESS_PHASE_DONE 0x24u     // from the end of a write phase on

#pragma pack(push, 1)
struct PROGRESS_RECORD {
  UINT64 SharedBufferAddress;  // the run's shared buffer, stored when the write phase opens
  UINT8 Reserved[12];          // always 0
  UINT8 Phase;                 // PROGRESS_PHASE_*
};
#pragma pack(pop)
static_assert(sizeof(PROGRESS_RECORD) == 21, "progress record is 21 bytes");
static_assert(__builtin_offsetof(PROGRESS_RECORD, SharedBufferAddress) == 0, "progress record layout");
static_assert(__builtin_offsetof(PROGRESS_RECORD, Reserved) == 8, "progress record layout");
static_assert(__builtin_offsetof(PROGRESS_RECORD, Phase) == 20, "progress record layout");
