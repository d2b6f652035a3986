// Hand-over of one package block to the protected flash service.
#pragma once
#include "flashwright/flash/Package.h"

// Copies the block's header and body to the service's buffer and its trailer
// to the trailer slot, then starts the service. Returns the LocateProtocol
// status, or an error when the block does not fit the service's buffer.
EFI_STATUS WriteBlock(const PACKAGE_BLOCK_HEADER *Block);
