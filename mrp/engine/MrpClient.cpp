// The ring client's transition rows, numbered as the standard's client table.
#include "MrpProtocolMachine.h"

namespace {

using A = MrpAction;
using T = MrpTrigger;

// Describes the ring client as rows of state, trigger, condition, actions, next state and number.
// In AC_STAT1 the client waits with both ports blocked; the first link up makes its port P, after
// a Swap if it was S, and forwards it. Link up on S leads through PT to PT_IDLE, where S forwards
// too; losing a ring link there leads to DE. PT and DE announce the change again on each timer
// until the count is zero, or stop early on a topology change. When P fails in PT or PT_IDLE, Swap
// lets the working port take over before the failed one is blocked.
constexpr MrpRow kRows[] = {
    {POWER_ON, T::Begin, {}, {A::InitFdb, A::AddFdb, A::InitPorts, A::BlockP, A::BlockS, A::InitLinkTimers}, AC_STAT1, 1},
    {AC_STAT1, T::Link, {.onS = No, .up = Yes}, {A::ForwardP}, DE_IDLE, 2},
    {AC_STAT1, T::Link, {.up = No}, {}, AC_STAT1, 3},
    {AC_STAT1, T::Link, {.onS = Yes, .up = Yes}, {A::Swap, A::ForwardP}, DE_IDLE, 4},
    {AC_STAT1, T::TcPdu, {}, {}, AC_STAT1, 5},
    {DE_IDLE, T::Link, {.onS = Yes, .up = Yes}, {A::LinkCountMax, A::StartLinkUpTimer, A::LinkUpOnP}, PT, 6},
    {DE_IDLE, T::Link, {.onS = Yes, .up = No}, {}, DE_IDLE, 7},
    {DE_IDLE, T::Link, {.onS = No, .up = No}, {A::BlockP}, AC_STAT1, 8},
    {DE_IDLE, T::Link, {.onS = No, .up = Yes}, {}, DE_IDLE, 9},
    {DE_IDLE, T::TcPdu, {}, {A::FlushByInterval}, DE_IDLE, 10},
    {PT, T::LinkUpTimer, {.countZero = Yes}, {A::LinkCountMax, A::ForwardS}, PT_IDLE, 11},
    {PT, T::LinkUpTimer, {.countZero = No}, {A::LinkCountDec, A::StartLinkUpTimer, A::LinkUpOnP}, PT, 12},
    {PT, T::Link, {.onS = Yes, .up = Yes}, {}, PT, 13},
    {PT, T::Link, {.onS = Yes, .up = No}, {A::LinkCountMax, A::StopLinkUpTimer, A::BlockS, A::StartLinkDownTimer, A::LinkDownOnP}, DE, 14},
    {PT, T::Link, {.onS = No, .up = No}, {A::LinkCountMax, A::StopLinkUpTimer, A::ForwardS, A::Swap, A::BlockS, A::StartLinkDownTimer, A::LinkDownOnPRole0}, DE, 15},
    {PT, T::Link, {.onS = No, .up = Yes}, {}, PT, 16},
    {PT, T::TcPdu, {}, {A::LinkCountMax, A::StopLinkUpTimer, A::ForwardS, A::FlushByInterval}, PT_IDLE, 17},
    {DE, T::LinkDownTimer, {.countZero = Yes}, {A::LinkCountMax}, DE_IDLE, 18},
    {DE, T::LinkDownTimer, {.countZero = No}, {A::LinkCountDec, A::StartLinkDownTimer, A::LinkDownOnP}, DE, 19},
    {DE, T::Link, {.onS = Yes, .up = Yes}, {A::LinkCountMax, A::StopLinkDownTimer, A::StartLinkUpTimer, A::LinkUpOnP}, PT, 20},
    {DE, T::Link, {.onS = Yes, .up = No}, {}, DE, 21},
    {DE, T::Link, {.onS = No, .up = No}, {A::LinkCountMax, A::BlockP, A::StopLinkDownTimer}, AC_STAT1, 22},
    {DE, T::Link, {.onS = No, .up = Yes}, {}, DE, 23},
    {DE, T::TcPdu, {}, {A::LinkCountMax, A::StopLinkDownTimer, A::FlushByInterval}, DE_IDLE, 24},
    {PT_IDLE, T::Link, {.onS = Yes, .up = Yes}, {}, PT_IDLE, 25},
    {PT_IDLE, T::Link, {.onS = Yes, .up = No}, {A::LinkCountMax, A::BlockS, A::StartLinkDownTimer, A::LinkDownOnP}, DE, 26},
    {PT_IDLE, T::Link, {.onS = No, .up = No}, {A::LinkCountMax, A::Swap, A::BlockS, A::StartLinkDownTimer, A::LinkDownOnPRole0}, DE, 27},
    {PT_IDLE, T::Link, {.onS = No, .up = Yes}, {}, PT_IDLE, 28},
    {PT_IDLE, T::TcPdu, {}, {A::FlushByInterval}, PT_IDLE, 29},
};

} // namespace

// The span views a static table, so it stays valid for the whole run. Conditions of rows with the
// same state and trigger exclude one another; a new row must keep this, or the choice would hang
// on row order.
std::span<const MrpRow> mrpClientRows() { return kRows; }
