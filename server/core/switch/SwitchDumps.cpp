// The diagnostic dumps of the show commands: rate control, port VLAN map, global and port
// control registers, the VLAN table and the forwarding database, printed on standard output
// and appended to the output file (the VLAN table on standard output only).
#include "SwitchSetup.h"

#include "ApplicationState.h"
#include "ServerPaths.h"
#include "tvSwitch/deviceInfo.h"
#include "msdDrv.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace {

// Prints the state of the switch as text tables, read through raw register access and driver
// calls. The three show functions delete the old output file, run the dumps they need and answer
// with an empty JSON object, so a failed read shows up in the text and not in the reply. Text
// meant for the file goes through printShowOutput, which appends; that is why the deletion has to
// come first. The name tables are indexed with values read from the chip, so their order must
// follow the register encoding.
constexpr const char* kRates[] = {"GT_NO_LIMIT", "GT_128K", "GT_256K", "GT_512K", "GT_1M", "GT_2M",  "GT_4M",
                                  "GT_8M",       "GT_16M",  "GT_32M",  "GT_64M",  "GT_128M", "GT_256M"};
constexpr const char* kLimitModes[] = {"GT_LIMIT_ALL", "GT_LIMIT_FLOOD", "GT_LIMIT_BRDCST_MLTCST", "GT_LIMIT_BRDCST"};
// Index 7, the last entry, is the mode initCpuPort sets for the CPU port.
constexpr const char* kSchedules[] = {
    "MSD_PORT_SCHED_WRR_PRI7_6_5_4_3_2_1_0", "MSD_PORT_SCHED_WRR_PRI6_5_4_3_2_1_0",
    "MSD_PORT_SCHED_WRR_PRI5_4_3_2_1_0",     "MSD_PORT_SCHED_WRR_PRI4_3_2_1_0",
    "MSD_PORT_SCHED_WRR_PRI3_2_1_0",         "MSD_PORT_SCHED_WRR_PRI2_1_0",
    "MSD_PORT_SCHED_WRR_PRI1_0",             "MSD_PORT_SCHED_STRICT_PRI_ALL"};
// This table and the three below hold four names each and are indexed with two-bit fields, so no
// range check is needed. The names are padded to ten characters to keep the columns in line.
constexpr const char* kEgressModes[] = {"Unmodif.  ", "Untagged  ", "Tagged    ", "Add Tag   "};
constexpr const char* kSmallFrameModes[] = {"Normal    ", "CPU w. tr.", "Rem. VTag ", "CPU wo tr."};
constexpr const char* kFrameModes[] = {"Normal    ", "DSA       ", "Provider  ", "ET DSA    "};
constexpr const char* kPortStates[] = {"Disabled  ", "Blocking  ", "Learning  ", "Forwarding"};

using tvswitch::highestPortIndex;

// A failed read and a rate beyond the table give the same word: with rc 0, rate 4 is GT_1M, while
// 13 is already past the last entry.
const char* rateName(int rc, uint32_t rate)
{
    return rc == 0 && rate < std::size(kRates) ? kRates[rate] : "Fehler";
}

// The mode counts only when rc is 0. A mode of 4 or more after a good read gives the same text as
// rc 4.
const char* limitModeName(int rc, uint32_t mode)
{
    if (rc == 0)
        return mode < std::size(kLimitModes) ? kLimitModes[mode] : "GT_BAD_PARAM";
    if (rc == 16)
        return "GT_NOT_SUPPORTED";
    if (rc == 4)
        return "GT_BAD_PARAM";
    return "GT_FAIL";
}

// Success is 1 here, unlike the driver calls in these dumps, which return 0. Use value only after
// a true result; a device without a readMii function gives false.
bool readRegister(unsigned smiAddress, unsigned reg, unsigned& value)
{
    QdDev& device = switchDevice();
    return device.readMii && device.readMii(&device, smiAddress, reg, &value) == 1;
}

int bit(unsigned value, int n)
{
    return static_cast<int>((value >> n) & 1u);
}

void dumpRateControl()
{
    QdDev& device = switchDevice();
    printShowOutput("Rate Control:\n");
    printShowOutput("         Ingress:                                         Egress:\n");
    printShowOutput("Port:    Gefilterte Pakete:      RateLimit Pri3..Pri0:    Rate Limit:\n");
    for (int port = 0; port <= highestPortIndex(); ++port) {
        if (port == deviceInfo.cpuPort)
            printShowOutput("CPUPORT: ");
        else
            printShowOutput("Port %i:  ", port);
        // Everything starts at 0, so a priority rate that isn't stored by its call prints as x1.
        uint32_t mode = 0, r3 = 0, r2 = 0, r1 = 0, r0 = 0, egress = 0;
        int rcMode = grcGetLimitMode(&device, port, &mode);
        grcGetPri3Rate(&device, port, &r3);
        grcGetPri2Rate(&device, port, &r2);
        grcGetPri1Rate(&device, port, &r1);
        int rc0 = grcGetPri0Rate(&device, port, &r0);
        int rcEgress = grcGetEgressRate(&device, port, &egress);
        // The Pri0 rate is the base and the higher priorities print as factors of it. With r3
        // nonzero, r2 and r1 zero and r0 at 4, the cell reads "x2x1x1x GT_1M".
        printShowOutput("%-24s x%ix%ix%ix %-16s %s\n", limitModeName(rcMode, mode), r3 ? 2 : 1, r2 ? 2 : 1,
                        r1 ? 2 : 1, rateName(rc0, r0), rateName(rcEgress, egress));
    }
}

void dumpPortVlanMap()
{
    printShowOutput("Port Based VLAN Map:\n");
    printShowOutput("Port:    DBNum:  802.1Q Mode:  VLANTable:\n");
    for (int port = 0; port <= highestPortIndex(); ++port) {
        unsigned value = 0;
        // Port registers sit at SMI address 16 plus the port index, so port 3 is read at 19. A
        // failing port costs its own row and the loop goes on.
        if (!readRegister(16 + port, 6, value)) {
            printShowOutput("readMii-Lesefehler\n");
            continue;
        }
        // The word splits into bits 12 to 15, 10 to 11 and 0 to 9. A value of 0x2C1F prints as 2,
        // 3 and 31; the port mask is shown in decimal.
        printShowOutput("%2i      %1i             %4i\n", (value >> 12) & 0xF, (value >> 10) & 0x3, value & 0x3FF);
    }
}

void dumpControlRegisters()
{
    QdDev& device = switchDevice();
    unsigned global = 0;
    printShowOutput("\nSwitch Global Control Register\n");
    // When this read fails the line is simply left out, whereas the scheduling read below reports
    // its error.
    if (readRegister(27, 4, global))
        printShowOutput("DiscardExcessive: %i\n", bit(global, 13));
    uint32_t schedule = 0;
    // The range check stands after the result check and before the table access, so a value of 8
    // or more takes the error branch.
    if (msdPortSchedGet(switchDeviceNumber(), deviceInfo.cpuPort, &schedule) == 0 && schedule < std::size(kSchedules))
        printShowOutput("CPU-Port-Scheduling: %s\n", kSchedules[schedule]);
    else
        printShowOutput("msdPortSchedGet()-Lesefehler\n");
    // A small-family device with external PHYs (word 32 = 0x800) gets both headers and the
    // frame modes of the larger family.
    bool small = device.devGroup == 0x100;
    // At least one of the two flags is true, so a header is always printed. Group 0x100 with id
    // 0x2000 is small alone, with id 0x800 both, and another group is large alone.
    bool large = !small || device.deviceId == 0x800;
    printShowOutput("\nPort Control Register:\n");
    if (small)
        printShowOutput("Port:    FFC: Trailer: EgressMode:  Header: IGMPSnoop: IngressMode: VLANTunnel: TagIfBoth: "
                        "UseIP: UseTag: ProtPort: FWDUnkn.: PortState:\n");
    if (large)
        printShowOutput("Port:    SA-Filter:    EgressMode:  Header: IGMPSnoop: FrameMode:   VLANTunnel: TagIfBoth: "
                        "InitialPri:    EgressFloods:       PortState:\n");
    const char* const* frameModes = large ? kFrameModes : kSmallFrameModes;
    for (int port = 0; port <= highestPortIndex(); ++port) {
        unsigned v = 0;
        if (!readRegister(16 + port, 4, v)) {
            printShowOutput("readMii-Lesefehler\n");
            continue;
        }
        // One row layout serves both headers; the fields run from bit 15 down to bit 0. For v =
        // 0x243F the egress mode is 2 (Tagged), the frame mode 0 (Normal) and the port state 3
        // (Forwarding).
        printShowOutput("%1i    %1i        %s   %1i       %1i          %s   %1i           %1i          %1i      %1i       "
                        "%1i         %1i         %s\n",
                        bit(v, 15), bit(v, 14), kEgressModes[(v >> 12) & 3], bit(v, 11), bit(v, 10),
                        frameModes[(v >> 8) & 3], bit(v, 7), bit(v, 6), bit(v, 5), bit(v, 4), bit(v, 3), bit(v, 2),
                        kPortStates[v & 3]);
    }
    printShowOutput("\nPort Association Vector Register:\n");
    printShowOutput("Port:    IngressMonitor: PAV:  \n");
    for (int port = 0; port <= highestPortIndex(); ++port) {
        unsigned v = 0;
        // Bit 15 is the monitor flag and the low ten bits are the vector, shown in hex: 0x8008
        // prints 1 and 8.
        if (readRegister(16 + port, 11, v))
            printShowOutput("%1i               %4x\n", bit(v, 15), v & 0x3FF);
        else
            printShowOutput("readMii-Lesefehler\n");
    }
}

void dumpVlanTable()
{
    std::printf("\n\nSwitch-VLAN-Konfiguration : \n");
    // Pushes the heading out before the driver prints, so the order holds even if the driver's
    // output doesn't pass through the same buffer.
    std::fflush(stdout);
    msdVtuDump(switchDeviceNumber());
    std::fflush(stdout);
}

void dumpAtu()
{
    QdDev& device = switchDevice();
    printShowOutput("\nForwarding Database\n");
    uint32_t dynamic = 0;
    if (gfdbGetAtuDynamicCount(&device, &dynamic) == 0)
        printShowOutput("Anzahl dynamischer Unicast-Einträge (entryState=1): %i\n", static_cast<int>(dynamic));
    printShowOutput("MAC:                Portvektor: Priorität: EntryState: DBNUm:\n");
    // Sets how many databases are walked: 16 for group 0x100, otherwise 4096, each with at least
    // one driver call.
    uint32_t lastDatabase = device.devGroup == 0x100 ? 15 : 4095;
    for (uint32_t database = 0; database <= lastDatabase; ++database) {
        // A fresh entry for each database, so the search doesn't start from the last address of
        // the previous one.
        GtAtuEntry entry{};
        entry.DBNum = database;
        int rc = gfdbGetAtuEntryFirst(&device, &entry);
        while (rc == 0) {
            printShowOutput("%02x:%02x:%02x:%02x:%02x:%02x  %4x         %i           %1x          %i  \n",
                            entry.macAddr[0], entry.macAddr[1], entry.macAddr[2], entry.macAddr[3], entry.macAddr[4],
                            entry.macAddr[5], entry.portVec, entry.prio, entry.entryState,
                            static_cast<int>(entry.DBNum));
            // The entry is both result and search position for the next call, so the database
            // number is set again in case the driver changed it.
            entry.DBNum = database;
            rc = gfdbGetAtuEntryNext(&device, &entry);
        }
        // The inner loop ends on any nonzero code, but only 1 is reported. Other codes end this
        // database quietly and the next one follows.
        if (rc == 1)
            printShowOutput("Fehler!\n");
    }
}

} // namespace

// Formats once, then writes the same bytes to both targets. The file is opened and closed on each
// call, so it is up to date after every line; if it can't be opened, standard output still gets
// the text.
void printShowOutput(const char* format, ...)
{
    char stackBuffer[512];
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(stackBuffer, sizeof stackBuffer, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    // vsnprintf returns the length the full text would need, not what it stored. A result of 600
    // is therefore cut to the 511 characters in the buffer.
    std::fwrite(stackBuffer, 1, static_cast<size_t>(length) < sizeof stackBuffer ? length : sizeof stackBuffer - 1,
                stdout);
    if (std::FILE* file = std::fopen(serverPath(kShowOutputFile).c_str(), "ae")) {
        std::fwrite(stackBuffer, 1,
                    static_cast<size_t>(length) < sizeof stackBuffer ? length : sizeof stackBuffer - 1, file);
        std::fclose(file);
    }
}

json_t* showSwitchConfiguration(json_t*, ApplicationState&)
{
    ::unlink(serverPath(kShowOutputFile).c_str());
    printShowOutput("\n\nSwitch-Hardware-Konfiguration : \n\n");
    dumpRateControl();
    dumpPortVlanMap();
    dumpVlanTable();
    dumpControlRegisters();
    dumpAtu();
    std::fflush(stdout);
    // A new reference: the caller has to release it with json_decref.
    return json_object();
}

// The table bypasses printShowOutput, so once the old file is deleted this command leaves no
// output file behind.
json_t* showVlanConfiguration(json_t*, ApplicationState&)
{
    ::unlink(serverPath(kShowOutputFile).c_str());
    dumpVlanTable();
    return json_object();
}

json_t* showFdbContents(json_t*, ApplicationState&)
{
    ::unlink(serverPath(kShowOutputFile).c_str());
    dumpAtu();
    std::fflush(stdout);
    return json_object();
}
