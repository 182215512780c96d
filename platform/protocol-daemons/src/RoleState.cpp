// Small helpers the roles share: front-port names, dump texts and number words.
#include "RoleState.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace standin {

// Up to three digits and no leading zero, so each port has exactly one spelling: "eth01" and
// "eth0" are refused. parseNumber() rejects other characters and numbers above ports.
bool isFrontPort(const std::string& name, int ports)
{
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "eth") != 0 || name[3] == '0')
        return false;
    long long number = 0;
    return parseNumber(name.substr(3), 1, ports, number);
}

// 0 means no front port, which callers test before indexing. The name is checked first, so stoi
// cannot throw.
int frontPortNumber(const std::string& name, int ports)
{
    return isFrontPort(name, ports) ? std::stoi(name.substr(3)) : 0;
}

// Bytes beyond the end of the entry are dropped. The width must not exceed 4, the size of the
// value.
void storeLittle(std::vector<uint8_t>& entry, size_t at, uint32_t value, size_t width)
{
    for (size_t i = 0; i < width && at + i < entry.size(); ++i)
        entry[at + i] = uint8_t(value >> (8 * i));
}

Answer listAnswer(uint16_t type, const Family& family, uint32_t key, const std::vector<std::vector<uint8_t>>& entries,
                  size_t perReply, const std::vector<uint32_t>& after)
{
    // Rounds up, and an empty list still gets one reply. perReply must not be 0.
    const size_t replies = entries.empty() ? 1 : (entries.size() + perReply - 1) / perReply;
    Answer out = answer(Answer::Data, 0, type, {});
    out.listRow = family.row(key);
    for (size_t r = 0; r < replies; ++r) {
        // The head starts with the number of replies still to come: 2, 1, 0 for three.
        std::vector<uint32_t> head{uint32_t(replies - 1 - r)};
        head.insert(head.end(), after.begin(), after.end());
        const auto first = entries.begin() + std::ptrdiff_t(std::min(entries.size(), r * perReply));
        const auto last = entries.begin() + std::ptrdiff_t(std::min(entries.size(), (r + 1) * perReply));
        Builder builder{family};
        builder.list(key, std::vector<std::vector<uint8_t>>(first, last), head);
        out.listHead = builder.listHead();
        if (r == 0)
            out.body = builder.body();
        else
            out.more.push_back(builder.body());
    }
    return out;
}

// Line breaks become '?' too, so a stored text cannot split a dump line.
std::string printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < 0x20 || c > 0x7E)
            c = '?';
    return out;
}

// On failure out keeps its value. The digit check also bars the leading blanks and plus sign that
// strtoll would accept.
bool parseNumber(const std::string& word, long long min, long long max, long long& out)
{
    if (word.empty() || word.size() > 20)
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (!(std::isdigit(static_cast<unsigned char>(word[i])) || (i == 0 && word[i] == '-' && word.size() > 1)))
            return false;
    // Cleared first because strtoll sets it on overflow but does not reset it on success.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(word.c_str(), &end, 10);
    if (errno != 0 || *end || value < min || value > max)
        return false;
    out = value;
    return true;
}

} // namespace standin
