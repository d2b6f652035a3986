// The firmware's own status values per client, translated into MEU_STATUS.
// Only the update client's and the kernel interface's tables decide
// anything here; the rows of the others are the ones the board documents.
#include "flashwright/me/HeciClient.h"

struct FW_STATUS_ROW {
  UINT32 Firmware;
  MEU_STATUS Subsystem;
};

struct FW_STATUS_TABLE {
  const FW_STATUS_ROW *Rows;
  UINT32 Count;
  MEU_STATUS Default;
};

// 531 is not listed: the completion polling treats it on its own. Of two
// rows for 714 the first wins.
static const FW_STATUS_ROW FWU_ROWS[] = {
    {0, 0}, {5, 335}, {129, 243}, {518, 5}, {555, 520}, {563, 780}, {589, 521}, {714, 777}, {714, 474},
};
static const FW_STATUS_ROW MKHI_ROWS[] = {{0, 0}, {129, 329}, {137, 727}, {158, 728}};
static const FW_STATUS_ROW SEL22_ROWS[] = {{0, 0}, {1, 0}, {8, 0}};
static const FW_STATUS_ROW SEL7_ROWS[] = {{0, 0}};
static const FW_STATUS_ROW SEL10_ROWS[] = {{1, 0}, {16, 0}, {128, 630}};
static const FW_STATUS_ROW SEL0_ROWS[] = {{0, 0}, {2500, 616}, {2501, 617}};
static const FW_STATUS_ROW SEL19_ROWS[] = {{0, 0}};

#define TABLE(Rows, Default) \
  { (Rows), sizeof(Rows) / sizeof((Rows)[0]), (Default) }

static BOOLEAN PickTable(UINT32 Selector, FW_STATUS_TABLE *Table) {
  switch (Selector) {
    case CLIENT_SEL_FWU: *Table = TABLE(FWU_ROWS, 761); return TRUE;
    case CLIENT_SEL_MKHI: *Table = TABLE(MKHI_ROWS, 764); return TRUE;
    case 22: *Table = TABLE(SEL22_ROWS, 762); return TRUE;
    case 7:
    case 9: *Table = TABLE(SEL7_ROWS, 763); return TRUE;
    case 10:
    case 23: *Table = TABLE(SEL10_ROWS, 765); return TRUE;
    case 14: *Table = {nullptr, 0, 766}; return TRUE;
    case 0: *Table = TABLE(SEL0_ROWS, 767); return TRUE;
    case 19: *Table = TABLE(SEL19_ROWS, 768); return TRUE;
    default: return FALSE;
  }
}

MEU_STATUS MapFirmwareStatus(UINT32 Value, UINT32 Selector) {
  FW_STATUS_TABLE Table;
  if (!PickTable(Selector, &Table)) return 769;
  for (UINT32 Index = 0; Index < Table.Count; ++Index)
    if (Table.Rows[Index].Firmware == Value) return Table.Rows[Index].Subsystem;
  return Table.Default;
}
