// The debug-print hook: messages are accepted and dropped.
#include "kit/Debug.h"

VOID DebugPrint(UINTN ErrorLevel, const CHAR8 *Format, ...) {
  (void)ErrorLevel;
  (void)Format;
}
