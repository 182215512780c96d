// Running a program that must stay silent when it succeeds: its standard error joins its output,
// and any output counts as a failure (its exit status says too little, e.g. pkill's 1 when
// nothing matched). An argument vector, never a shell. Any thread.
#pragma once

#include <string>
#include <vector>

// Runs argv through the command runner. Result: 0 without output; -1 with output (printed with
// the command, which must therefore hold no secret) or when the program could not start.
int sysCall(const std::vector<std::string>& argv, const char* caller);
