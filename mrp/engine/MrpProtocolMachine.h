// The protocol machine of one MRP domain: the steps common to manager and client, the
// lookup in the role's table of rows, the actions a row names, the one writer of the
// machine state (which also ties the manager's ring state to CHK_RC) and the traces.
// Runs only inside the engine with its mutex held, which also guards the trace memory
// shared by all instances. The row tables are constant.
#pragma once

#include "MrpTypes.h"

#include <cstdint>
#include <span>

// What a row reacts to.
enum class MrpTrigger : uint8_t { Begin, Link, LinkPdu, TestPdu, TcPdu, TestTimer, LinkUpTimer, LinkDownTimer };

// A guard value: Any matches everything.
enum MrpTri : uint8_t { Any = 0, No, Yes };

struct MrpGuard {
    MrpTri onS = Any;        // Link: the port is S (Yes) or P (No)
    MrpTri up = Any;         // Link: link up; LinkPdu: LinkUp frame
    MrpTri blocked = Any;    // LinkPdu: MRP_Blocked not 0
    MrpTri own = Any;        // TestPdu: MRP_SA is the own bridge address
    MrpTri addTest = Any;
    MrpTri react = Any;      // reactOnLinkChange
    MrpTri limit = Any;      // testCount >= testLimit
    MrpTri skip = Any;       // skipTopologyChange
    MrpTri countZero = Any;  // linkChangeCount == 0
};

enum class MrpAction : uint8_t {
    None = 0,
    InitFdb,
    AddFdb,
    InitPorts,
    TestLimitStd,
    TestLimitExt,
    TestCountZero,
    TestCountInc,
    AddTestZero,
    AddTestOne,
    SkipOne,
    BlockP,
    BlockS,
    ForwardP,
    ForwardS,
    Swap,
    SendTestDefault,
    SendTestShort,
    StopTestTimer,
    Announce,
    Immediate,
    ResetTestMonitoring,
    RingClosed,
    InitLinkTimers,
    LinkCountMax,
    LinkCountDec,
    StartLinkUpTimer,
    StopLinkUpTimer,
    StartLinkDownTimer,
    StopLinkDownTimer,
    LinkUpOnP,        // port role 1, interval mrpLnkUpT x linkChangeCount
    LinkDownOnP,      // port role 1
    LinkDownOnPRole0,
    FlushByInterval,
};

struct MrpRow {
    uint32_t state;
    MrpTrigger trigger;
    MrpGuard guard;
    MrpAction actions[8];
    uint32_t next;
    uint8_t number;
};

std::span<const MrpRow> mrpManagerRows();
std::span<const MrpRow> mrpClientRows();

// One step of the machine. Engine mutex held.
void MRP_ProtocolMachine_T_handleEvent(MrpInstance& instance, const MrpEvent& event);
// The only writer of instance.state.
void MRP_ProtocolMachine_T_setState(MrpInstance& instance, uint32_t next);
const char* mrpStateName(uint32_t state);

void MRP_Instance_T_start(MrpInstance& instance);
void MRP_Instance_T_stop(MrpInstance& instance);

uint16_t MRP_Timer_T_start(MrpTimer& timer, uint16_t interval);
void MRP_Timer_T_stop(MrpTimer& timer);
