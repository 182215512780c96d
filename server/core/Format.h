// printf-style formatting into a std::string, for messages that are built before they are logged.
#pragma once

#include <cstdarg>
#include <string>

std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatTextV(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
