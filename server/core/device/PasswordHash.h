// bcrypt hashes of the "$2y$" form, made in process with libxcrypt, as the web front end's
// PHP verifies them: a password never reaches a shell, a command line or the process list.
// Any thread; the cost is set before threads start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bcrypt cost PHP uses by default.
inline constexpr int kDefaultHashCost = 10;

// Cost of the hashes made from now on (4..31; others are ignored). Tests lower it for speed.
void setPasswordHashCost(int cost);
int passwordHashCost();

// True when the text is a stored hash ("$2y$" first).
bool isPasswordHash(std::string_view text);

// The 60-character "$2y$" hash of password with fresh salt, or none when libxcrypt refuses
// (no random bytes, a password with a NUL). The password is not copied beyond the call.
std::optional<std::string> hashPassword(std::string_view password);
