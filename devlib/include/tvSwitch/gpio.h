// GPIO lines by kernel name through the GPIO seam, and the table of legacy sysfs GPIO numbers
// of the older CPU modules. Messages of the line functions go to standard output.
// Any thread, no lock: each call requests its line and releases it again, so two threads
// (or processes) using the same line at once make one of the calls fail (255).
#pragma once

#include <cstdint>

extern "C" {

// Sysfs GPIO numbers, 255 for "not in use"; all 0 on boards that use named lines.
struct GpioInfoStruct {
    uint8_t led1, led2, led2alt, led3, led4, led5;
    uint8_t dip1_n, dip2_n, dip3_n, dip4_n, dip5_n, dip6_n, dip7_n, dip8_n, dip9_n;
    uint8_t relay1, relay2, vdc1, vdc2;
    uint8_t reset_taster_n, reset_dsp_n, reset_phy_n, reset_switch_n;
    uint8_t switch_int_n, phy_int_n;
};
static_assert(sizeof(GpioInfoStruct) == 25, "25 bytes, as the callers expect");

// Looks the line up on gpiochip0..4, requests it, prints its state, releases it.
// Result: 0, or 255 when the line cannot be found. ignored: not looked at.
uint8_t tvSwitchLib_init_device_gpios(const char* name, uint8_t ignored);
// Requests the line in its table direction and sets it. Result: 0, or 255 on failure.
uint8_t tvSwitchLib_set_gpio_value(const char* name, uint8_t value);
// Requests the line in its table direction and reads it. Result: 0 or 1, or 255 on failure.
uint8_t tvSwitchLib_get_gpio_value(const char* name, uint8_t ignored);

// Fills record for the CPU module of a fresh device information record.
// Result: 0; -1 (record all zero) when the record cannot be read or the module is unknown.
int getLegacyGpioInfo(GpioInfoStruct* record);
int getGpioInfoStruct(GpioInfoStruct* record);
// Prints the record on standard output. Result: 0.
int showGpioInfoStruct(GpioInfoStruct record);

} // extern "C"
