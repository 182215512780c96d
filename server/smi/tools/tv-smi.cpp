// tv-smi: runs one SMI member by name on a client of its own (inside a simulated switch, whose
// daemons listen on the fixed sockets) and prints "result N NAME", then name=value per out
// (blocks in hex). A test tool: it never prints a secret field, neither given nor read back.
#include "Smi8021xRequests.h"
#include "SmiErrors.h"
#include "SmiMrpRequests.h"
#include "SmiMstpRequests.h"
#include "SmiRequestCommon.h"

#include <tvSwitch/ByteCursor.h>

#include <algorithm>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using namespace smi;

namespace {

constexpr int kUsage = 2;

// The out of any member fits; aligned for the records and lists handed out.
union OutBuffer {
    uint8_t bytes[smi::kBufferSize];
    Smi8021xServerList servers;
    uint64_t align;
};

std::string hex(const uint8_t* data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Hex digits (dashes and colons ignored) into at most size bytes, the rest zero.
bool parseHex(const char* text, uint8_t* out, size_t size)
{
    std::memset(out, 0, size);
    size_t nibbles = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-' || *p == ':')
            continue;
        const char* digit = std::strchr("0123456789abcdef", *p | 0x20);
        if (!digit || !*digit || nibbles >= 2 * size)
            return false;
        const auto value = uint8_t(digit - "0123456789abcdef");
        out[nibbles / 2] |= nibbles % 2 ? value : uint8_t(value << 4);
        ++nibbles;
    }
    return nibbles > 0;
}

std::optional<uint32_t> parseNumber(const char* text)
{
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    if (errno || end == text || *end || value < -2147483648LL || value > 4294967295LL)
        return std::nullopt;
    return uint32_t(value);
}

void printResult(int result)
{
    char name[kErrorNameSize] = "OK";
    if (result < 0)
        smi_error_to_name(result, name);
    std::printf("result %d %s\n", result, name);
}

// ---- Rows of the MSTP and 802.1X families

struct Found {
    const MemberFamily* family = nullptr;
    const MemberRow* row = nullptr;
    const ResetRow* reset = nullptr;
};

Found findByName(const std::string& name)
{
    for (const MemberFamily* family : {&mstpFamily(), &dot1xFamily()}) {
        for (const MemberRow& row : family->rows)
            if (name == row.name)
                return {family, &row, nullptr};
        for (const ResetRow& reset : family->resets)
            if (name == reset.name)
                return {family, findMember(*family, reset.member), &reset};
    }
    return {};
}

// The arguments a call takes from the command line: a reset's value is fixed.
std::vector<size_t> argumentSlots(const Found& found)
{
    std::vector<size_t> slots;
    for (size_t i = 0; i < kMaxArgs; ++i)
        if (found.row->args[i].kind != ArgKind::End)
            slots.push_back(i);
    if (found.reset)
        for (size_t i = slots.size(); i-- > 0;)
            if (found.row->args[slots[i]].kind == ArgKind::Number) {
                slots.erase(slots.begin() + long(i));
                break;
            }
    return slots;
}

std::string signature(const Found& found)
{
    std::string out = found.reset ? found.reset->name : found.row->name;
    for (size_t slot : argumentSlots(found)) {
        const Arg& arg = found.row->args[slot];
        const TlvField* field = fieldRow(found.family->layout(), arg.field);
        out += std::string(" ") + (field ? field->name : "?") + (arg.kind == ArgKind::Block ? "(hex)" : "");
    }
    return out;
}

void printField(const TlvField& field, const uint8_t* value)
{
    if (field.secret) {
        std::printf("%s=<secret>\n", field.name);
        return;
    }
    switch (field.kind) {
    case FieldKind::Uint:
    case FieldKind::Int: {
        const size_t width = std::min<size_t>(field.memberSize, 4);
        uint32_t number = tvswitch::loadUint(value, width, tvswitch::ByteOrder::Host);
        if (field.kind == FieldKind::Int && width < 4 && (number >> (8 * width - 1)))
            number |= ~0u << (8 * width); // sign-extended
        std::printf(field.kind == FieldKind::Int ? "%s=%d\n" : "%s=%u\n", field.name, number);
        break;
    }
    case FieldKind::Text:
        std::printf("%s=%.*s\n", field.name, int(strnlen(reinterpret_cast<const char*>(value), field.memberSize)),
                    reinterpret_cast<const char*>(value));
        break;
    default: std::printf("%s=%s\n", field.name, hex(value, field.memberSize).c_str()); break;
    }
}

void printServers(Smi8021xServerList& servers)
{
    std::printf("head=%u\nblock=%s\ncount=%u\n", servers.head, hex(servers.block, sizeof servers.block).c_str(),
                servers.count);
    if (servers.list) {
        size_t i = 0;
        for (const SmiListEntry* entry : *servers.list)
            std::printf("server%zu=%s\n", i++, hex(entry->bytes.data(), entry->bytes.size()).c_str());
    }
    smi_8021x_free_server_list(servers);
}

int runRow(const Found& found, SmiClient* client, int argc, char** argv)
{
    const std::vector<size_t> slots = argumentSlots(found);
    if (size_t(argc) != slots.size()) {
        std::fprintf(stderr, "usage: tv-smi %s\n", signature(found).c_str());
        return kUsage;
    }
    ArgValues values{};
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < slots.size(); ++i) {
        const Arg& arg = found.row->args[slots[i]];
        if (arg.kind == ArgKind::Text) {
            values[slots[i]] = argv[i];
        } else if (arg.kind == ArgKind::Block) {
            const TlvField* field = fieldRow(found.family->layout(), arg.field);
            blocks.emplace_back(field->memberSize);
            if (!parseHex(argv[i], blocks.back().data(), blocks.back().size())) {
                std::fprintf(stderr, "tv-smi: argument %zu is not hex of at most %u bytes\n", i + 1, field->memberSize);
                return kUsage;
            }
            values[slots[i]] = static_cast<const uint8_t*>(blocks.back().data());
        } else if (const auto number = parseNumber(argv[i])) {
            values[slots[i]] = *number;
        } else {
            std::fprintf(stderr, "tv-smi: argument %zu is no number\n", i + 1);
            return kUsage;
        }
    }
    OutBuffer out{};
    const int result = found.reset ? runReset(*found.family, client, *found.reset, values)
                                   : found.family->run(client, *found.row, values, found.row->hasOut() ? &out : nullptr);
    printResult(result);
    if (found.row->flags & kStatusOut) {
        uint32_t status;
        std::memcpy(&status, out.bytes, sizeof status);
        std::printf("bridgeStatus=%u\n", status);
    } else if (const TlvField* field = fieldRow(found.family->layout(), found.row->out); field && !found.reset) {
        if (field->kind == FieldKind::List)
            printServers(out.servers);
        else
            printField(*field, out.bytes);
    }
    return result == 0 ? 0 : 1;
}

// ---- MRP members

enum class SettingKind : uint8_t { Id, Number, Text };
struct Setting {
    const char* name;
    SettingKind kind;
    size_t offset, size;
};
#define SETTING(kind, member) \
    Setting{#member, SettingKind::kind, offsetof(MrpDomainSettings, member), sizeof(MrpDomainSettings::member)}
const Setting kSettings[] = {
    SETTING(Id, domainId), SETTING(Number, start), SETTING(Number, create), SETTING(Number, role),
    SETTING(Number, ring1State), SETTING(Number, managerPriority), SETTING(Number, reactOnLinkChange),
    SETTING(Text, ring1Interface), SETTING(Text, ring2Interface), SETTING(Text, domainName),
    SETTING(Number, linkDownInterval), SETTING(Number, linkUpInterval), SETTING(Number, linkChangeCount),
    SETTING(Number, profinetOwned), SETTING(Number, ring2State),
};
#undef SETTING

bool parseSetting(MrpDomainSettings& s, const char* word)
{
    const char* equals = std::strchr(word, '=');
    if (!equals)
        return false;
    const std::string key(word, equals);
    const char* value = equals + 1;
    auto* base = reinterpret_cast<uint8_t*>(&s);
    for (const Setting& setting : kSettings) {
        if (key != setting.name)
            continue;
        uint8_t* member = base + setting.offset;
        switch (setting.kind) {
        case SettingKind::Id: return parseHex(value, member, setting.size);
        case SettingKind::Text:
            std::memset(member, 0, setting.size);
            std::memcpy(member, value, std::min(std::strlen(value), setting.size));
            return true;
        case SettingKind::Number: {
            const auto number = parseNumber(value);
            if (!number)
                return false;
            tvswitch::storeUint(member, *number, setting.size, tvswitch::ByteOrder::Host);
            return true;
        }
        }
    }
    return false;
}

void printSettings(const MrpDomainSettings& s)
{
    const auto* base = reinterpret_cast<const uint8_t*>(&s);
    for (const Setting& setting : kSettings) {
        const uint8_t* member = base + setting.offset;
        if (setting.kind == SettingKind::Id) {
            std::printf("%s=%s\n", setting.name, hex(member, setting.size).c_str());
        } else if (setting.kind == SettingKind::Text) {
            const auto* text = reinterpret_cast<const char*>(member);
            std::printf("%s=%.*s\n", setting.name, int(strnlen(text, setting.size)), text);
        } else {
            std::printf("%s=%u\n", setting.name, tvswitch::loadUint(member, setting.size, tvswitch::ByteOrder::Host));
        }
    }
}

int runMrp(const MrpRow& row, SmiClient* client, int argc, char** argv)
{
    MrpDomainSettings settings{};
    uint8_t id[kMrpDomainIdSize] = {};
    int enable = 0;
    MrpCall call;
    bool ok = true;
    switch (row.args) {
    case MrpArgs::Enable:
    case MrpArgs::EnableInOut: {
        const auto number = argc == 1 ? parseNumber(argv[0]) : std::optional<uint32_t>(0);
        ok = number && (argc == 1 || (argc == 0 && row.args == MrpArgs::EnableInOut));
        enable = int(number.value_or(0));
        call.enable = uint8_t(enable);
        if (row.args == MrpArgs::EnableInOut)
            call.enableInOut = &enable;
        break;
    }
    case MrpArgs::Settings:
        for (int i = 0; i < argc && ok; ++i)
            ok = parseSetting(settings, argv[i]);
        call.settings = &settings;
        call.settingsOut = row.out == MrpOut::None ? nullptr : &settings;
        break;
    case MrpArgs::Uuid:
        ok = argc == 1 && parseHex(argv[0], id, sizeof id);
        call.domainId = id;
        break;
    }
    if (!ok) {
        std::fprintf(stderr, "usage: tv-smi %s %s\n", row.name,
                     row.args == MrpArgs::Settings ? "[KEY=VALUE]..." : row.args == MrpArgs::Uuid ? "DOMAIN-ID" : "VALUE");
        return kUsage;
    }
    const int result = runMrpMember(client, row, call);
    printResult(result);
    if (row.out == MrpOut::Enable)
        std::printf("enable=%d\n", enable);
    else if (row.out != MrpOut::None)
        printSettings(settings);
    return result == 0 ? 0 : 1;
}

const MrpRow* findMrp(const std::string& name)
{
    for (const MrpRow& row : mrpMembers())
        if (name == row.name)
            return &row;
    return nullptr;
}

int list()
{
    for (const MemberFamily* family : {&mstpFamily(), &dot1xFamily()}) {
        for (const MemberRow& row : family->rows)
            std::printf("%s\n", signature({family, &row, nullptr}).c_str());
        for (const ResetRow& reset : family->resets)
            std::printf("%s\n", signature({family, findMember(*family, reset.member), &reset}).c_str());
    }
    for (const MrpRow& row : mrpMembers())
        std::printf("%s%s\n", row.name, row.args == MrpArgs::Settings ? " [KEY=VALUE]..." : " VALUE");
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: tv-smi MEMBER [ARG...]   one SMI member on a client of its own\n"
                         "       tv-smi --list            every member with its arguments\n");
    return kUsage;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    const std::string name = argv[1];
    if (name == "--list")
        return list();
    const Found found = findByName(name);
    const MrpRow* mrp = found.row ? nullptr : findMrp(name);
    if (!found.row && !mrp) {
        std::fprintf(stderr, "tv-smi: no member %s\n", name.c_str());
        return usage();
    }
    const int slot = mrp ? kSlotMrp : found.family->slot;
    SmiClient* client = smi_client_create(1);
    if (!client) {
        std::fprintf(stderr, "tv-smi: no client\n");
        return 1;
    }
    smi_client_set_modules(client, uint32_t(slot), nullptr);
    smi_client_start_modules(client); // a daemon that is not there: the member gives -1959
    const int status = mrp ? runMrp(*mrp, client, argc - 2, argv + 2) : runRow(found, client, argc - 2, argv + 2);
    smi_client_stop(client, uint32_t(slot));
    smi_client_free(client);
    return status;
}
