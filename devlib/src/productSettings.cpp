// Product settings and production data of this build. Neutral placeholders: a product
// build replaces this one file; nothing else in the tree carries such values.
#include "tvSwitch/productSettings.h"

#include <iterator>

namespace tvswitch::productSettings {

// The web front end's logins as shipped: server/core/factorySettings/passwordConfig.json holds
// "$2y$" hashes of the placeholder password "factory-placeholder" for "admin" and "user"; a
// product build replaces that file with its own hashes.

const char vendorName[] = "Example Vendor";
const char contact[] = "support@example.com";
const int enterpriseOid = 32473;  // the documentation enterprise number

const char* modelDesignation(int hwType)
{
    switch (hwType) {
    case 1: return "Switch Model 1";
    case 2: return "Switch Model 2";
    case 3: return "Switch Model 3";
    case 4: return "Switch Model 4";
    case 5: return "Switch Model 5";
    case 6: return "Switch Model 6";
    case 7: return "Switch Model 7";
    case 8: return "Switch Model 8";
    case 9: return "Switch Model 9";
    case 12: return "Switch Model 12";
    case 13: return "Switch Model 13";
    case 15: return "Switch Model 15";
    default: return "";
    }
}

const char orderNumberType12[] = "ORDER-0012";

const char sfpArticleRow3[] = "100000003";
const char sfpArticleRow6[] = "100000006";
const char sfpArticleRow7[] = "100000007";

namespace {

constexpr SerialRange kClass2[] = {
    {150207639, 150207639},
    {150207650, 150207660},
    {151000100, 151000109},
    {152000200, 152000209},
    {153000300, 153000309},
    {154000400, 154000409},
    {155000500, 155000507},
};

constexpr SerialRange kClass1[] = {
    {170100000, 170100009},
    {171200000, 171200009},
    {172300000, 172300009},
    {173400000, 173400009},
    {174500000, 174500009},
    {180254644, 180254644},
    {180254645, 180254645},
    {180254646, 180254646},
};

} // namespace

const SerialList legacySerialsClass2{kClass2, static_cast<int>(std::size(kClass2))};
const SerialList legacySerialsClass1{kClass1, static_cast<int>(std::size(kClass1))};

const uint16_t profinetVendorId = 0x0100;
const char profinetOrderId[] = "ORDER-0001";
const char profinetDeviceType[] = "Example Switch";
const char profinetSystemDescription[] = "Example managed industrial switch";
const char profinetLocSysName[] = "Example Switch";
const char profinetLocSysDesc[] = "Example managed industrial switch";

} // namespace tvswitch::productSettings
