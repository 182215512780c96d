// Pieces the control tool's command files share.
#pragma once

#include "tvSwitch/board/BoardModel.h"

#include <string>
#include <vector>

namespace tvswitch::board::ctl {

// A whole number (0x for hex) within [min, max]. Result: false otherwise, out unchanged.
bool parseLong(const char* text, long min, long max, long& out);
// Prints the usage text. Result: exit status 2.
int usage();
// "poe ..." with args after "poe", on an open board. Result: the exit status.
int poeCommand(BoardModel& board, const std::vector<std::string>& args);

} // namespace tvswitch::board::ctl
