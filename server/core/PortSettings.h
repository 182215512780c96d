// The port settings record: one per port index 0..10 in the server's state, given its start
// values by the switch set-up and kept up to date by the port configuration.
#pragma once

inline constexpr int kPortSlots = 11;
inline constexpr int kPortNameSize = 51;

struct PortSettings {
    int changed = 0;             // 1: apply again
    int autoConfig = 0;
    int portType = 0;            // 0, 1, 7, 8 copper; 2, 3 FiberView; 4, 5 fibre; 6 none; 9 SFP cage
    int fibreType = 0;
    int autonegState = 0;
    int portUp = 0;
    int speed = 0;               // speed code: 1 = 100 Mbit/s, 2 = 1000 Mbit/s
    int duplexMode = 0;          // 1 full
    int mdiMode = 0;
    int flowControl = 0;
    char portName[kPortNameSize] = {};
    int portStatus = 0;
    int sfpRestart = 0;
    int sfpMode = 0;             // 0..4
    int submoduleId = 0;         // PROFINET submodule ident
    int measurementByte = 0;     // handed to the measurement segment's per-port configuration byte
    int sfpState = 0;            // -1 restarts an SFP port's handling
};
