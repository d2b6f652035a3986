// Constructors the entry glue runs before the driver's own entry. A host test
// that links the kit directly runs them itself for each simulated boot.
#pragma once

void KitHwConstructor();          // hardware seam (host: locate the platform's accessors)
void KitTimerConstructor();       // time-stamp-counter frequency
void KitStatusCodeConstructor();  // forget a status-code protocol of an earlier boot
