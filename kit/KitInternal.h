// Constructors the entry glue runs before the driver's own entry.
#pragma once

void KitHwConstructor();     // hardware seam (host: locate the platform's accessors)
void KitTimerConstructor();  // time-stamp-counter frequency
