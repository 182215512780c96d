// Settings and production data that each product build supplies: names, numbers and lists
// the identity records carry. The values are in devlib/src/productSettings.cpp.
// Constants: any thread.
#pragma once

#include <cstdint>

namespace tvswitch::productSettings {

extern const char vendorName[];
extern const char contact[];
extern const int enterpriseOid;

// Model designation (at most 24 characters) of a supported hardware type, "" for others.
const char* modelDesignation(int hwType);
// Order number of hardware type 12; the others have none.
extern const char orderNumberType12[];

// Article numbers standing as part numbers in rows 3, 6 and 7 of the SFP module list.
extern const char sfpArticleRow3[];
extern const char sfpArticleRow6[];
extern const char sfpArticleRow7[];

// Serial numbers of earlier production: single numbers (first == last) or inclusive ranges.
struct SerialRange {
    long first;
    long last;
};
struct SerialList {
    const SerialRange* ranges;
    int count;
};
extern const SerialList legacySerialsClass2;  // legacyDevice 2, searched first
extern const SerialList legacySerialsClass1;  // legacyDevice 1

// PROFINET identity defaults.
extern const uint16_t profinetVendorId;
extern const char profinetOrderId[];
extern const char profinetDeviceType[];       // also the default system name
extern const char profinetSystemDescription[];
extern const char profinetLocSysName[];
extern const char profinetLocSysDesc[];

} // namespace tvswitch::productSettings
