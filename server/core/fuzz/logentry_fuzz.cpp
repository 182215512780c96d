// Fuzz target: a logEntry body, decoded and turned into its CSV line.
#include "EventLog.h"
#include "FuzzSetup.h"
#include "Json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpServerFuzzing();
    JsonPtr value(json_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr));
    LogEntryRecord record;
    if (decodeLogEntry(record, value.get()) == 0) {
        std::string line = eventLogLine("2024-01-01 00:00:00", record.eventCode, record.message, record.message2,
                                        static_cast<unsigned>(record.color));
        if (line.find('\n') != line.size() - 1)
            __builtin_trap();
    }
    return 0;
}
