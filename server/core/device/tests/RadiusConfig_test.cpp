// radiusConfig's decode: the current form, the older integer radius_enable stored back as a
// boolean, texts kept to their fields, numbers that do not fit their fields refused, and a
// refused value that changes nothing.
#include "DeviceFixture.h"

#include "RadiusConfig.h"

namespace {

using RadiusConfigTest = DeviceFixture;

// Checks the RADIUS object's decode, and its encode, directly on the state, without the request
// engine or a config file. The stages run in a fixed order and share state.radius: the older form,
// then a body with values at their limits, then the refusals, which are measured against what the
// second stage left.
TEST_F(RadiusConfigTest, FormsAndRefusals)
{
    ASSERT_EQ(decodeRadiusConfig(state, parse(R"({"radius_enable": 1, "radius_ip": "192.0.2.1", "radius_port": 1812,
        "radius_key": "k", "radius_max_retries": 3, "radius_timeout": 5, "radius_switchports": 5, "more": 1})").get()),
              0);
    EXPECT_EQ(state.radius.radius_enable, 1);
    JsonPtr encoded(encodeRadiusConfig(state, 0));
    // The integer 1 went in and a boolean comes out, so the older form is gone after one round.
    // The unknown member "more" did not hinder the decode.
    EXPECT_TRUE(json_is_true(json_object_get(encoded.get(), "radius_enable")));
    EXPECT_EQ(json_integer_value(json_object_get(encoded.get(), "radius_switchports")), 5);

    // An overlong key is cut, not refused: 200 characters go in and 127 are kept. The address text
    // is kept whole although it is no valid address, and 65535 is still taken where 65536 is
    // refused below.
    std::string longKey(200, 'k');
    JsonPtr value(json_pack("{s:b,s:s,s:i,s:s,s:i,s:i,s:i}", "radius_enable", 0, "radius_ip", "192.0.2.100000",
                            "radius_port", 1645, "radius_key", longKey.c_str(), "radius_max_retries", 100,
                            "radius_timeout", 1000, "radius_switchports", 65535));
    ASSERT_EQ(decodeRadiusConfig(state, value.get()), 0);
    EXPECT_EQ(state.radius.radius_ip, "192.0.2.100000");
    EXPECT_EQ(state.radius.radius_key.size(), 127u);
    EXPECT_EQ(state.radius.radius_switchports, 65535);

    const char* refused[] = {
        R"({"radius_enable": true})",
        R"({"radius_enable": "yes", "radius_ip": "a", "radius_port": 1, "radius_key": "k", "radius_max_retries": 3,
            "radius_timeout": 5, "radius_switchports": 0})",
        R"({"radius_enable": true, "radius_ip": "a", "radius_port": 1, "radius_key": "k", "radius_max_retries": 65536,
            "radius_timeout": 5, "radius_switchports": 0})",
        R"({"radius_enable": true, "radius_ip": "a", "radius_port": 1, "radius_key": "k", "radius_max_retries": 3,
            "radius_timeout": 5, "radius_switchports": -1})",
        R"({"radius_enable": 1, "radius_ip": 7, "radius_port": 1, "radius_key": "k", "radius_max_retries": 3,
            "radius_timeout": 5, "radius_switchports": 0})",
    };
    for (const char* text : refused) {
        EXPECT_EQ(decodeRadiusConfig(state, parse(text).get()), -1) << text;
        // The refused bodies carry port 1 where they give one, and an enable value other than 0,
        // so a field taken before the refusal would show up here.
        EXPECT_EQ(state.radius.radius_port, 1645) << text;
        EXPECT_EQ(state.radius.radius_enable, 0) << text;
    }
    EXPECT_NE(privateLog().find(",35069,\"Error unpacking JSON! "), std::string::npos);
    // Twenty characters of the key are enough to find it even if the log held only a shortened
    // copy.
    EXPECT_EQ(privateLog().find(longKey.substr(0, 20)), std::string::npos);
}

} // namespace
