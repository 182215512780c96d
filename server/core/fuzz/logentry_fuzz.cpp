// Fuzz target: a logEntry body through the command, which decodes it and writes the entry,
// and its CSV line, which must stay one record.
#include "ApplicationState.h"
#include "EventLog.h"
#include "FuzzSetup.h"
#include "Json.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    setUpServerFuzzing();
    beginFuzzInput();
    JsonPtr value(json_loadb(reinterpret_cast<const char*>(data), size, 0, nullptr));
    LogEntryRecord record;
    if (decodeLogEntry(record, value.get()) == 0) {
        std::string line = eventLogLine("2024-01-01 00:00:00", record.eventCode, record.message, record.message2,
                                        static_cast<unsigned>(record.color));
        if (line.find('\n') != line.size() - 1)
            __builtin_trap();
    }
    static ApplicationState state;
    JsonPtr reply(logEntry(value.get(), state));
    return 0;
}
