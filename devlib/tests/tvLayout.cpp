// tv-layout: the field offsets of a shared record as this build lays it out, as one JSON
// object, so Python tests read and write a segment at the offsets the programs use.
//   tv-layout poe
// {"size": N, "fields": {NAME: [offset, type]}, "records": {NAME: {"offset", "count", "size",
// "fields"}}}; types u8, u16, u32, f64, text:N.
#include "tvSwitch/layouts/PoeSegment.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Field {
    const char* name;
    size_t offset;
    std::string type;
};

#define FIELD(record, member, type) Field{#member, offsetof(record, member), type}

const std::vector<Field> kPoeHeader = {
    FIELD(PoeInterface, changeFlag, "u8"),      FIELD(PoeInterface, enableSnmp, "u8"),
    FIELD(PoeInterface, budgetMw, "u32"),       FIELD(PoeInterface, reservedMw, "u32"),
    FIELD(PoeInterface, consumedMw, "u32"),     FIELD(PoeInterface, portCount, "u8"),
    FIELD(PoeInterface, fanActive, "u8"),       FIELD(PoeInterface, firmwareVersion, "u8"),
    FIELD(PoeInterface, chipTemperature, "f64"),
};

const std::vector<Field> kPoePort = {
    FIELD(PoePortRecord, enabled, "u8"),
    FIELD(PoePortRecord, powered, "u8"),
    FIELD(PoePortRecord, physicalPort, "u8"),
    FIELD(PoePortRecord, powerLimitMw, "u32"),
    FIELD(PoePortRecord, voltageMv, "u32"),
    FIELD(PoePortRecord, currentMa, "u32"),
    FIELD(PoePortRecord, powerMw, "u32"),
    FIELD(PoePortRecord, resistanceOhm, "u32"),
    FIELD(PoePortRecord, reenableTemperature, "f64"),
    FIELD(PoePortRecord, priority, "u32"),
    FIELD(PoePortRecord, detection, "u32"),
    FIELD(PoePortRecord, requestedClass, "u32"),
    FIELD(PoePortRecord, assignedClass, "u32"),
    FIELD(PoePortRecord, status, "u32"),
    FIELD(PoePortRecord, guardEnabled, "u8"),
    FIELD(PoePortRecord, guardTarget, "text:" + std::to_string(sizeof(PoePortRecord::guardTarget))),
    FIELD(PoePortRecord, guardStartDelay, "u16"),
    FIELD(PoePortRecord, guardMaxMisses, "u8"),
    FIELD(PoePortRecord, guardPingInterval, "u16"),
    FIELD(PoePortRecord, guardOffTime, "u16"),
    FIELD(PoePortRecord, guardState, "u32"),
};

void printFields(const std::vector<Field>& fields)
{
    std::printf("{");
    for (size_t i = 0; i < fields.size(); ++i)
        std::printf("%s\"%s\": [%zu, \"%s\"]", i ? ", " : "", fields[i].name, fields[i].offset, fields[i].type.c_str());
    std::printf("}");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "poe") != 0) {
        std::fprintf(stderr, "usage: tv-layout poe\n");
        return 2;
    }
    std::printf("{\"name\": \"%s\", \"size\": %zu, \"fields\": ", kPoeShmName, sizeof(PoeInterface));
    printFields(kPoeHeader);
    std::printf(", \"records\": {\"ports\": {\"offset\": %zu, \"count\": %d, \"size\": %zu, \"fields\": ",
                offsetof(PoeInterface, ports), kPoePortRecords, sizeof(PoePortRecord));
    printFields(kPoePort);
    std::printf("}}}\n");
    return 0;
}
