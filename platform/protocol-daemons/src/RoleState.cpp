// Small helpers the roles share: front-port names, dump texts and number words.
#include "RoleState.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace standin {

bool isFrontPort(const std::string& name, int ports)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "eth") != 0 || name[3] == '0')
        return false;
    long long number = 0;
    return parseNumber(name.substr(3), 1, ports, number);
}

std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return out;
}

bool parseNumber(const std::string& word, long long min, long long max, long long& out)
{
    if (word.empty() || word.size() > 20)
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(word[i])) || (i == 0 && word[i] == '-' && word.size() > 1)))
            return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace standin
