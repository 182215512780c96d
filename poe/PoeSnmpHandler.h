// PoeSnmpHandler: the daemon as an AgentX sub-agent serving the PoE MIB under
// 1.3.6.1.4.1.<vendor>.<family>.<device>.1.40: three power totals and a port table, every
// value from the PoE segment, nothing writable. net-snmp is not thread-safe: every member
// runs on the daemon's SNMP thread only (the segment reads take the segment's lock).
#pragma once

#include "FileLogger.h"
#include "PoeControlConfig.h"
#include "PoeShm.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <array>
#include <cstdint>
#include <vector>

namespace poe {

inline constexpr const char* kSnmpApplication = "poeSnmpHandler";
// Rows exist for at most the segment's four records.
inline constexpr size_t kMaxTableRows = kPoePortRecords;
inline constexpr size_t kRowTextSize = 32;

struct PoePortTableRow {
    int32_t index = 0;          // the port's physical port number at registration
    uint32_t record = 0;        // the segment record that feeds the row
    uint32_t priority = 0;
    uint32_t powered = 0;
    uint32_t classNumber = 0;
    uint32_t powerLimit = 0;    // mW
    uint32_t classPower = 0;    // mW
    uint32_t power = 0;         // mW
    uint32_t current = 0;       // mA
    uint32_t voltage = 0;       // mV
    std::array<char, kRowTextSize> onOff{};
    std::array<char, kRowTextSize> status{};
    std::array<char, kRowTextSize> className{};
    std::array<char, kRowTextSize> detection{};
};

// The class number the MIB shows for a controller class code; 0 outside the table.
uint32_t poeClassNumberOf(uint32_t classCode);

class PoeSnmpHandler {
public:
    // logger, segment: not owned. config: when not loaded yet, loaded here (the defaults when
    // that fails); the handler keeps a copy.
    PoeSnmpHandler(FileLogger& logger, PoeShm& segment, PoeControlConfig& config);
    PoeSnmpHandler(const PoeSnmpHandler&) = delete;
    PoeSnmpHandler& operator=(const PoeSnmpHandler&) = delete;

    // Sub-agent set-up and registrations. Result: true.
    bool Init();
    // The three Gauge32 scalars. Result: false at the first failed registration (logged).
    bool RegisterScalars();
    // One row per port setting (at most kMaxTableRows; a physical port number taken by an
    // earlier row gives no second row), then the table. Result: false when it cannot register.
    bool RegisterPortTable();
    // Refreshes the segment copy, then waits for SNMP traffic, an agent timer or wake to become
    // readable, and handles what came.
    void Poll(int wake);
    // Ends the sub-agent (snmp_shutdown).
    void Shutdown();

    // The MIB's base: 1.3.6.1.4.1.vendor.family.device.1.40.
    std::vector<oid> baseOid() const;

    // net-snmp's callbacks, through the registration's pointer back to this object.
    static int tableHandler(netsnmp_mib_handler* handler, netsnmp_handler_registration* registration,
                            netsnmp_agent_request_info* info, netsnmp_request_info* requests);
    static netsnmp_variable_list* firstDataPoint(void** loopContext, void** dataContext,
                                                 netsnmp_variable_list* index, netsnmp_iterator_info* iterator);
    static netsnmp_variable_list* nextDataPoint(void** loopContext, void** dataContext,
                                                netsnmp_variable_list* index, netsnmp_iterator_info* iterator);

private:
    void refreshCopy();
    void refreshRows();
    bool registerScalar(const char* name, oid last, uint32_t& field, const char* failure);
    std::vector<oid> oidOf(std::initializer_list<oid> tail) const;

    FileLogger& logger_;
    PoeShm& segment_;
    PoeControlConfig config_;
    PoeInterface segmentCopy_{};
    std::vector<PoePortTableRow> rows_;
    std::array<netsnmp_watcher_info, 3> watchers_{};
    size_t watchersUsed_ = 0;
};

} // namespace poe
