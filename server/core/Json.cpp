// Writing jansson values in the server's file and body form.
#include "Json.h"

#include <cstdlib>

std::string dumpJson(const json_t* value)
{
    std::string text;
    if (char* dumped = json_dumps(value, JSON_INDENT(5) | JSON_PRESERVE_ORDER)) {
        text = dumped;
        std::free(dumped);
    }
    return text;
}
