// The ledConfig object: the strict decode of its three integers and the encode.
#include "LedConfig.h"

#include "ApplicationState.h"
#include "Json.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

namespace {

// Sends JSON bodies through setLedConfig and checks the result together with the state it leaves
// behind. The first test goes through one accepted and several refused bodies, the second stores
// values and reads them back through encodeLedConfig.
TEST(LedConfig, StrictDecode)
{
    struct Case {
        const char* body;
        int result;
    };
    // After the valid body come a missing key, an extra key, a text in place of a number, a number
    // above 2147483647 and an array.
    const Case cases[] = {
        {R"({"ledState":2,"ledTime":3000,"ledMode":1})", 0},
        {R"({"ledState":2,"ledTime":3000})", -1},
        {R"({"ledState":2,"ledTime":3000,"ledMode":1,"extra":0})", -1},
        {R"({"ledState":"2","ledTime":3000,"ledMode":1})", -1},
        {R"({"ledState":2,"ledTime":99999999999,"ledMode":1})", -1},
        {R"([1,2,3])", -1},
    };
    TestFolder folder;
    // The refused decodes write to the private log, which is read back at the end.
    folder.makeFolder("/tmp/logs");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        ApplicationState state;
        // No body carries a ledState of 7, so a partial store would show.
        state.led.ledState = 7;
        JsonPtr value(json_loads(c.body, 0, nullptr));
        EXPECT_EQ(setLedConfig(value.get(), state, 26), c.result);
        if (c.result != 0) {
            EXPECT_EQ(state.led.ledState, 7) << "a refused body changes nothing";
        }
    }
    EXPECT_NE(folder.readFile("/tmp/logs/logfile_private.csv").find("26031"), std::string::npos);
}

TEST(LedConfig, EncodeGivesTheStoredValues)
{
    ApplicationState state;
    JsonPtr value(json_loads(R"({"ledState":2,"ledTime":1500,"ledMode":3})", 0, nullptr));
    ASSERT_EQ(setLedConfig(value.get(), state, 26), 0);
    JsonPtr encoded(encodeLedConfig(state, 1));
    ASSERT_TRUE(encoded);
    EXPECT_EQ(json_integer_value(json_object_get(encoded.get(), "ledState")), 2);
    EXPECT_EQ(json_integer_value(json_object_get(encoded.get(), "ledTime")), 1500);
    EXPECT_EQ(json_integer_value(json_object_get(encoded.get(), "ledMode")), 3);
}

} // namespace
