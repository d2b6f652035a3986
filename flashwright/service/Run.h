// One update run: set-up, the run proper, tear-down.
#pragma once
#include "uefi/Base.h"

// UPDATE_OK, or UPDATE_ERR_OUT_OF_RESOURCES with nothing of this call kept.
UINT32 RunSetUp();
// A result code of the protocol.
UINT32 RunUpdate(const VOID *Image);
// Frees the per-call buffers; the OFBD buffers stay.
VOID RunTearDown();
