// The ring manager's transition rows, numbered as the standard's manager table.
#include "MrpProtocolMachine.h"

namespace {

using A = MrpAction;
using T = MrpTrigger;

// Decides where a ring manager goes from each state and what it does on the way. A row holds the
// state, the trigger, the guards, the actions in the order they run, the next state and the number
// to trace. AC_STAT1 waits for a ring link, PRM_UP runs on the primary port alone, CHK_RC keeps
// the secondary blocked while Test frames are awaited, and CHK_RO forwards on both ports. Missing
// Test frames lead from CHK_RC through row 38 to row 36 or 37. In rows 4, 23 and 40 Swap comes
// first, so the port actions after it mean the exchanged ports.
constexpr MrpRow kRows[] = {
    {POWER_ON, T::Begin, {}, {A::InitFdb, A::AddFdb, A::InitPorts, A::TestLimitStd, A::TestCountZero, A::AddTestZero, A::BlockP, A::BlockS}, AC_STAT1, 1},
    {AC_STAT1, T::Link, {.onS = No, .up = Yes}, {A::ForwardP, A::SendTestDefault}, PRM_UP, 2},
    {AC_STAT1, T::Link, {.onS = No, .up = No}, {}, AC_STAT1, 3},
    {AC_STAT1, T::Link, {.onS = Yes, .up = Yes}, {A::Swap, A::ForwardP, A::SendTestDefault}, PRM_UP, 4},
    {AC_STAT1, T::Link, {.onS = Yes, .up = No}, {}, AC_STAT1, 5},
    {AC_STAT1, T::TestTimer, {}, {}, AC_STAT1, 6},
    {AC_STAT1, T::LinkPdu, {}, {}, AC_STAT1, 7},
    {PRM_UP, T::TestTimer, {}, {A::AddTestZero, A::SendTestDefault}, PRM_UP, 8},
    {PRM_UP, T::Link, {.onS = No, .up = Yes}, {}, PRM_UP, 9},
    {PRM_UP, T::Link, {.onS = No, .up = No}, {A::StopTestTimer, A::BlockP}, AC_STAT1, 10},
    {PRM_UP, T::Link, {.onS = Yes, .up = No}, {}, PRM_UP, 11},
    {PRM_UP, T::Link, {.onS = Yes, .up = Yes}, {A::TestLimitStd, A::SkipOne, A::TestCountZero, A::SendTestDefault}, CHK_RC, 12},
    {PRM_UP, T::TestPdu, {.own = Yes}, {A::ResetTestMonitoring, A::SendTestDefault}, CHK_RC, 13},
    {PRM_UP, T::TestPdu, {.own = No}, {}, PRM_UP, 14},
    {PRM_UP, T::LinkPdu, {.blocked = Yes, .addTest = No}, {A::AddTestOne, A::SendTestShort}, PRM_UP, 15},
    {PRM_UP, T::LinkPdu, {.blocked = Yes, .addTest = Yes}, {}, PRM_UP, 16},
    {PRM_UP, T::LinkPdu, {.up = No, .blocked = No}, {}, PRM_UP, 17},
    {PRM_UP, T::LinkPdu, {.up = Yes, .blocked = No, .addTest = Yes}, {A::Immediate}, PRM_UP, 18},
    {PRM_UP, T::LinkPdu, {.up = Yes, .blocked = No, .addTest = No}, {A::AddTestOne, A::SendTestShort, A::Immediate}, PRM_UP, 19},
    {PRM_UP, T::TcPdu, {}, {}, PRM_UP, 20},
    {CHK_RO, T::TestTimer, {}, {A::AddTestZero, A::SendTestDefault}, CHK_RO, 21},
    {CHK_RO, T::Link, {.onS = No, .up = Yes}, {}, CHK_RO, 22},
    {CHK_RO, T::Link, {.onS = No, .up = No}, {A::Swap, A::BlockS, A::SendTestDefault, A::Announce}, PRM_UP, 23},
    {CHK_RO, T::Link, {.onS = Yes, .up = Yes}, {}, CHK_RO, 24},
    {CHK_RO, T::Link, {.onS = Yes, .up = No}, {A::BlockS}, PRM_UP, 25},
    {CHK_RO, T::TestPdu, {.own = Yes, .react = No}, {A::BlockS, A::ResetTestMonitoring, A::SendTestDefault, A::Announce}, CHK_RC, 26},
    {CHK_RO, T::TestPdu, {.own = Yes, .react = Yes}, {A::BlockS, A::ResetTestMonitoring, A::SendTestDefault, A::Immediate}, CHK_RC, 27},
    {CHK_RO, T::TestPdu, {.own = No}, {}, CHK_RO, 28},
    {CHK_RO, T::LinkPdu, {.up = Yes, .blocked = Yes, .addTest = No}, {A::AddTestOne, A::SendTestShort}, CHK_RO, 29},
    {CHK_RO, T::LinkPdu, {.up = Yes, .blocked = Yes, .addTest = Yes}, {}, CHK_RO, 30},
    {CHK_RO, T::LinkPdu, {.up = No, .addTest = Yes}, {}, CHK_RO, 31},
    {CHK_RO, T::LinkPdu, {.up = No, .addTest = No}, {A::AddTestOne, A::SendTestShort}, CHK_RO, 32},
    {CHK_RO, T::LinkPdu, {.up = Yes, .blocked = No, .addTest = Yes}, {A::BlockS, A::TestLimitExt, A::TestCountZero, A::SendTestDefault, A::Immediate}, CHK_RC, 33},
    {CHK_RO, T::LinkPdu, {.up = Yes, .blocked = No, .addTest = No}, {A::BlockS, A::AddTestOne, A::TestLimitExt, A::TestCountZero, A::SendTestShort, A::Immediate}, CHK_RC, 34},
    {CHK_RO, T::TcPdu, {}, {}, CHK_RO, 35},
    {CHK_RC, T::TestTimer, {.limit = Yes, .skip = No}, {A::ForwardS, A::TestLimitExt, A::TestCountZero, A::AddTestZero, A::Announce, A::SendTestDefault}, CHK_RO, 36},
    {CHK_RC, T::TestTimer, {.limit = Yes, .skip = Yes}, {A::ForwardS, A::TestLimitExt, A::TestCountZero, A::AddTestZero, A::SendTestDefault}, CHK_RO, 37},
    {CHK_RC, T::TestTimer, {.limit = No}, {A::TestCountInc, A::AddTestZero, A::SendTestDefault}, CHK_RC, 38},
    {CHK_RC, T::Link, {.onS = No, .up = Yes}, {}, CHK_RC, 39},
    {CHK_RC, T::Link, {.onS = No, .up = No}, {A::Swap, A::BlockS, A::ForwardP, A::SendTestDefault, A::Announce}, PRM_UP, 40},
    {CHK_RC, T::Link, {.onS = Yes, .up = Yes}, {}, CHK_RC, 41},
    {CHK_RC, T::Link, {.onS = Yes, .up = No}, {}, PRM_UP, 42},
    // A ring opened by a stray event in CHK_RC closes again on the next own Test frame.
    {CHK_RC, T::TestPdu, {.own = Yes}, {A::ResetTestMonitoring, A::RingClosed}, CHK_RC, 43},
    {CHK_RC, T::TestPdu, {.own = No}, {}, CHK_RC, 44},
    {CHK_RC, T::LinkPdu, {.blocked = Yes, .addTest = Yes, .react = No}, {}, CHK_RC, 45},
    {CHK_RC, T::LinkPdu, {.blocked = Yes, .addTest = No, .react = No}, {A::AddTestOne, A::SendTestShort}, CHK_RC, 46},
    {CHK_RC, T::LinkPdu, {.up = No, .react = Yes}, {A::ForwardS, A::Immediate}, CHK_RO, 47},
    {CHK_RC, T::LinkPdu, {.up = Yes, .blocked = No, .react = Yes}, {A::Immediate, A::TestLimitExt}, CHK_RC, 48},
    {CHK_RC, T::LinkPdu, {.up = Yes, .blocked = Yes, .react = Yes}, {A::Immediate, A::TestLimitStd}, CHK_RC, 49},
    {CHK_RC, T::TcPdu, {}, {}, CHK_RC, 50},
};

} // namespace

// The view points at the static table, so nothing is copied and it stays valid. findRow takes the
// first row that fits; a new row that overlaps an earlier one never fires for the shared cases. An
// event that fits no row changes no state, but in CHK_RC it marks the ring open. Example: in
// CHK_RC with reactOnLinkChange 0, a link PDU with blocked 0 fails rows 45 and 46 on blocked and
// rows 47 to 49 on react, so ringState goes from 1 to 0 while the state stays CHK_RC.
std::span<const MrpRow> mrpManagerRows() { return kRows; }
