// Error codes of the stack's 1/0 result convention. Constants only: nothing to lock.
#pragma once

#include <cstdint>

inline constexpr uint16_t PNIO_OK = 0;
inline constexpr uint16_t PNIO_ERR_WRONG_STATE = 11;
inline constexpr uint16_t PNIO_ERR_PARAM = 32;
inline constexpr uint16_t PNIO_ERR_NOT_INITIALISED = 45;
inline constexpr uint16_t PNIO_ERR_NOT_STARTED = 47;
inline constexpr uint16_t PNIO_ERR_ALREADY = 51;
inline constexpr uint16_t PNIO_ERR_INTERNAL = 66;
inline constexpr uint16_t PNIO_ERR_NO_BUFFER = 101;
