// Names of the SMI result codes: block edges, the unknown text and the output bound.
#include "SmiErrors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Every test reads names through this helper, so the output contract is checked on each lookup.
// The buffer starts full of non-zero bytes, so a missing terminator cannot be hidden by a stray
// zero, and the string returned ends at the first NUL.
std::string nameOf(int32_t code)
{
    char out[smi::kErrorNameSize];
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(smi_error_to_name(code, out), out);
    EXPECT_NE(std::memchr(out, 0, sizeof out), nullptr);
    return out;
}

TEST(SmiErrors, BlockEdgesAndKnownCodes)
{
    // Pairs of code and name, with the first and last code of a block where the edges matter:
    // -6999 and -6986 bound one block, -5999 and -5992 the next.
    const std::pair<int32_t, const char*> table[] = {
        {-6999, "RINGVAULT_ERR_ENABLE_FAILED"}, {-6994, "RINGVAULT_ERR"},
        {-6992, "RINGVAULT_ERR_DOMAIN_CREATE_FAIL"}, {-6991, "RINGVAULT_ERR_DOMAIN_EXIST"},
        {-6990, "RINGVAULT_ERR_DOMAIN_NOT_EXIST"}, {-6986, "RINGVAULT_ERR_MAX"},
        {-5999, "LACP_ERR_MEM_ALLOC_FAILURE"}, {-5992, "LACPERR_MAX"},
        {-4999, "RMON_ERR_NOMEM"}, {-4936, "RMONERR_MAX"},
        {-3999, "MSTP_ERROR_GENERAL"}, {-3957, "MSTP_ERR_INVALID_HELLO_TIME"}, {-3934, "MSTPERR_MAX"},
        {-2999, "AUTH_API_SET_ERROR"}, {-2985, "AUTH_ERR_INVALID_PORT_CTRL_OPTION"}, {-2976, "AUTHAPIERR_MAX"},
        {-1999, "IGMP_ERR_GENERIC"}, {-1959, "SMI_ERROR"}, {-1955, "SMI_ERR_PKT_TOO_SMALL"},
        {-1953, "SMI_INVALID_STRLEN"}, {-1944, "SMI_ERR_INVALID_MESSAGE"}, {-1943, "LIBERR_MAX"},
        {-999, "NSM_QOS_ERR_MEM"}, {-525, "IGMP_ERR_INVALID_QUERY_INTERVAL"},
        // The duplicate name shifts the tail of the NSM block; kept as the daemons name them.
        {-535, "NSM_FLOWCTRL_ERR_INVALID_DIR_OPTION"}, {-529, "NSM_ERR_INVALID_BRIDGE_TYPE"},
        {-602, "NSM_BRIDGE_ERR_NOTFOUND"}, {-920, "NSM_API_SET_ERR_IF_NOT_EXIST"},
    };
    for (const auto& [code, name] : table)
        EXPECT_EQ(nameOf(code), name) << code;
}

TEST(SmiErrors, UnknownCodes)
{
    // Most of these sit one step outside a block: -524 follows -525, -1000 precedes -999, -6985
    // follows -6986. INT32_MIN has no positive counterpart in 32 bits, so a lookup that negates
    // the code would overflow on it.
    for (int32_t code : {0, -1, -524, -1000, -1942, -2000, -7000, -6985, 5, INT32_MIN, INT32_MAX})
        EXPECT_EQ(nameOf(code), "Invalid error number: Need to remove duplicate errors") << code;
}

TEST(SmiErrors, EveryCodeOfEveryBlockHasANameThatFits)
{
    const std::pair<int32_t, int32_t> blocks[] = {{-999, -525}, {-1999, -1943}, {-2999, -2976}, {-3999, -3934},
                                                  {-4999, -4936}, {-5999, -5992}, {-6999, -6986}};
    // Codes are negative, so first is the lower number and the loop climbs to last inclusive.
    for (const auto& [first, last] : blocks)
        for (int32_t code = first; code <= last; ++code) {
            const std::string name = nameOf(code);
            EXPECT_FALSE(name.empty()) << code;
            EXPECT_LE(name.size(), 255u);
            // rfind with position 0 is a prefix test: it gives 0 only when the name starts with
            // the unknown text.
            EXPECT_NE(name.rfind("Invalid error number", 0), 0u) << code;
        }
}

} // namespace
