// tv-smi: runs one SMI member by name on a client of its own (inside a simulated switch, whose
// daemons listen on the fixed sockets) and prints "result N NAME", then name=value per out
// (blocks in hex). A test tool: it never prints a secret field, neither given nor read back.
#include "Smi8021xRequests.h"
#include "SmiErrors.h"
#include "SmiIgmpRequests.h"
#include "SmiMrpRequests.h"
#include "SmiMstpRequests.h"
#include "SmiQosRequests.h"
#include "SmiVlanRequests.h"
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

// Exit status for wrong arguments, kept apart from 1, which stands for a member that ran and
// failed or a client that could not be made. main also compares against it to decide whether to
// print a hint.
constexpr int kUsage = 2;

// Searched in this order by findByName, where the first match wins, and listed in the same order
// by --list. MRP rows and the members handled by runOther have their own tables.
const MemberFamily* const kFamilies[] = {&mstpFamily(), &dot1xFamily(), &qosFamily(), &vlanFamily()};

// The out of any member fits; aligned for the records and lists handed out.
union OutBuffer {
    // First in the union, so that OutBuffer out{} zeroes these bytes; whatever a member leaves
    // unwritten then prints as zero.
    uint8_t bytes[smi::kBufferSize];
    Smi8021xServerList servers;
    SmiQosRecord qos;
    SmiVlanRecord vlan;
    uint64_t align;
};

// Two lower-case digits a byte, high half first and without separators: the bytes 0x1a 0x05 give
// "1a05".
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
    // Needed before the loop, because digits are ORed in and a short text leaves the tail
    // untouched.
    std::memset(out, 0, size);
    size_t nibbles = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-' || *p == ':')
            continue;
        // Setting bit 0x20 turns A-F into a-f and leaves 0-9 as they are, since those already
        // carry it. The nibble limit refuses text that is too long before anything is written past
        // out.
        const char* digit = std::strchr("0123456789abcdef", *p | 0x20);
        if (!digit || !*digit || nibbles >= 2 * size)
            return false;
        const auto value = uint8_t(digit - "0123456789abcdef");
        // Even nibbles fill the high half of a byte and odd ones the low half. With "1a2" the
        // bytes become 0x1a and 0x20, so an odd digit count leaves the last low half zero.
        out[nibbles / 2] |= nibbles % 2 ? value : uint8_t(value << 4);
        ++nibbles;
    }
    // Text of separators alone, such as "--", holds no digit and is refused instead of passing as
    // all zeros.
    return nibbles > 0;
}

// Accepts the signed and the unsigned 32-bit range in one type, so that one parser serves both
// kinds of field: -1 and 4294967295 both give 0xffffffff. Base 0 takes decimal, 0x for hex and a
// leading 0 for octal, so 010 is 8.
std::optional<uint32_t> parseNumber(const char* text)
{
    // strtoll sets errno on overflow but does not clear it on success, so a value left from an
    // earlier call would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 0);
    // end == text means that no digit was read, and a non-zero *end means that something follows
    // the number, as in "12x". The range is tested on 64 bits, before the cast below could cut the
    // value.
    if (errno || end == text || *end || value < -2147483648LL || value > 4294967295LL)
        return std::nullopt;
    return uint32_t(value);
}

void printResult(int result)
{
    // The preset text stands for zero and for positive results; only a negative result is looked
    // up, which overwrites it.
    char name[kErrorNameSize] = "OK";
    if (result < 0)
        smi_error_to_name(result, name);
    std::printf("result %d %s\n", result, name);
}

// ---- Rows of the MSTP and 802.1X families

struct Found {
    // The result of a name lookup. A null row means that nothing was found, and main tests row
    // before it uses family. When reset is set, row is the member that the reset refers to, so
    // argument kinds and flags are still read from row.
    const MemberFamily* family = nullptr;
    const MemberRow* row = nullptr;
    const ResetRow* reset = nullptr;
};

Found findByName(const std::string& name)
{
    for (const MemberFamily* family : kFamilies) {
        for (const MemberRow& row : family->rows)
            if (name == row.name)
                return {family, &row, nullptr};
        // A reset has a name of its own but no argument list; it borrows the one of the member it
        // refers to.
        for (const ResetRow& reset : family->resets)
            if (name == reset.name)
                return {family, findMember(*family, reset.member), &reset};
    }
    return {};
}

// The arguments a call takes from the command line: a reset's value is fixed.
std::vector<size_t> argumentSlots(const Found& found)
{
    // Holds indexes into row->args, not the arguments themselves, because runRow must put each
    // command-line word into the slot of the same index in ArgValues.
    std::vector<size_t> slots;
    for (size_t i = 0; i < kMaxArgs; ++i)
        if (found.row->args[i].kind != ArgKind::End)
            slots.push_back(i);
    // Drops the last Number argument, looking from the end. For the kinds Text, Number, Number the
    // slots 0, 1, 2 become 0, 1, and runRow leaves slot 2 at its initial value for runReset. The
    // i-- > 0 form lets the unsigned index stop at zero without wrapping.
    if (found.reset)
        for (size_t i = slots.size(); i-- > 0;)
            if (found.row->args[slots[i]].kind == ArgKind::Number) {
                slots.erase(slots.begin() + long(i));
                break;
            }
    return slots;
}

// Built from argumentSlots, as is the count check in runRow, so the usage text and --list name
// just the arguments that a call takes.
std::string signature(const Found& found)
{
    std::string out = found.reset ? found.reset->name : found.row->name;
    for (size_t slot : argumentSlots(found)) {
        const Arg& arg = found.row->args[slot];
        // A field without a row in the family's layout shows as "?", so the argument still takes
        // its place in the line.
        const TlvField* field = fieldRow(found.family->layout(), arg.field);
        out += std::string(" ") + (field ? field->name : "?") + (arg.kind == ArgKind::Block ? "(hex)" : "");
    }
    return out;
}

void printField(const TlvField& field, const uint8_t* value)
{
    // Tested ahead of the kind, so that numbers, texts and hex blocks are all covered, and so are
    // the fields that printRecord passes on.
    if (field.secret) {
        std::printf("%s=<secret>\n", field.name);
        return;
    }
    switch (field.kind) {
    case FieldKind::Uint:
    case FieldKind::Int: {
        // The number below has 32 bits, so no more than four bytes of a wider member are loaded.
        const size_t width = std::min<size_t>(field.memberSize, 4);
        uint32_t number = tvswitch::loadUint(value, width, tvswitch::ByteOrder::Host);
        // For a one-byte member holding 0xff, 255 >> 7 is 1, so the upper 24 bits are filled and
        // %d prints -1. The width < 4 test also keeps the second shift below 32, which would be
        // undefined.
        if (field.kind == FieldKind::Int && width < 4 && (number >> (8 * width - 1)))
            number |= ~0u << (8 * width); // sign-extended
        std::printf(field.kind == FieldKind::Int ? "%s=%d\n" : "%s=%u\n", field.name, number);
        break;
    }
    case FieldKind::Text:
        // The length is bounded by the member's size because a text that fills its member has no
        // terminating zero.
        std::printf("%s=%.*s\n", field.name, int(strnlen(reinterpret_cast<const char*>(value), field.memberSize)),
                    reinterpret_cast<const char*>(value));
        break;
    default: std::printf("%s=%s\n", field.name, hex(value, field.memberSize).c_str()); break;
    }
}

// Takes the list by non-const reference because it also gives the entries back at the end; the
// caller must not use servers.list afterwards.
void printServers(Smi8021xServerList& servers)
{
    std::printf("head=%u\nblock=%s\ncount=%u\n", servers.head, hex(servers.block, sizeof servers.block).c_str(),
                servers.count);
    // The list pointer can be null, for instance when out was left zeroed; head, block and count
    // are printed either way.
    if (servers.list) {
        size_t i = 0;
        for (const SmiListEntry* entry : *servers.list)
            std::printf("server%zu=%s\n", i++, hex(entry->bytes.data(), entry->bytes.size()).c_str());
    }
    smi_8021x_free_server_list(servers);
}

// The present scalar and text fields of a whole record that a read handed out.
void printRecord(const TlvLayout& layout, const uint8_t* record)
{
    // A record starts with a 32-bit presence mask in host order, in which bit n belongs to the
    // field numbered n: field 3 is printed only if mask & 8 is set. memcpy reads it without
    // assuming that the byte pointer is aligned.
    uint32_t mask;
    std::memcpy(&mask, record, sizeof mask);
    // Fields numbered 31 and above are passed over, which also keeps the shift in range. Blocks
    // and lists are left out, and absent fields print nothing instead of a misleading zero.
    for (const TlvField& field : layout.set1)
        if (field.number < 31 && (mask & (1u << field.number)) &&
            (field.kind == FieldKind::Uint || field.kind == FieldKind::Int || field.kind == FieldKind::Text))
            printField(field, record + field.offset);
}

// Converts the words by the row's argument kinds, runs the member or reset, then prints the out
// that the row declares. Returns 0 for result 0, 1 for any other result and kUsage when an
// argument does not convert, in which case no request is made.
int runRow(const Found& found, SmiClient* client, int argc, char** argv)
{
    const std::vector<size_t> slots = argumentSlots(found);
    if (size_t(argc) != slots.size()) {
        std::fprintf(stderr, "usage: tv-smi %s\n", signature(found).c_str());
        return kUsage;
    }
    ArgValues values{};
    // Owns the parsed bytes until the call is over, since values holds only pointers to them. When
    // this vector grows, the inner vectors are moved and keep their storage, so pointers taken for
    // earlier arguments stay valid.
    std::vector<std::vector<uint8_t>> blocks;
    for (size_t i = 0; i < slots.size(); ++i) {
        const Arg& arg = found.row->args[slots[i]];
        if (arg.kind == ArgKind::Text) {
            values[slots[i]] = argv[i];
        } else if (arg.kind == ArgKind::Block) {
            const TlvField* field = fieldRow(found.family->layout(), arg.field);
            // Sized by the field and not by the text, so the member gets a full block, zero filled
            // when fewer digits were given.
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
    // A reset is given no out, and a plain member gets one only if its row declares it.
    const int result = found.reset ? runReset(*found.family, client, *found.reset, values)
                                   : found.family->run(client, *found.row, values, found.row->hasOut() ? &out : nullptr);
    printResult(result);
    // Unlike the two branches below, a record is printed only on success. The status and the
    // single out appear whatever the result, as zeros if the call wrote nothing.
    if (found.row->flags & kRecordOut) {
        if (result == 0)
            printRecord(found.family->layout(), out.bytes);
    } else if (found.row->flags & kStatusOut) {
        uint32_t status;
        std::memcpy(&status, out.bytes, sizeof status);
        // The out is read as one 32-bit number in host order and printed after the result line,
        // even for a failed call.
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
// Describes one member of MrpDomainSettings by place and size, so that parseSetting and
// printSettings can work on raw bytes without a branch for each member.
struct Setting {
    const char* name;
    SettingKind kind;
    size_t offset, size;
};
// The key on the command line is the member's own spelling, and offset and size come from the same
// token, so the three cannot drift apart.
#define SETTING(kind, member) \
    Setting{#member, SettingKind::kind, offsetof(MrpDomainSettings, member), sizeof(MrpDomainSettings::member)}
// Sets the order of printing. A member of MrpDomainSettings without a row here can be neither
// given nor shown.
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
    // Splits at the first equals sign, so a text value may contain more of them: "domainName=a=b"
    // sets domainName to "a=b".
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
            // Cleared first so that a shorter text given later for the same key leaves no tail of
            // the earlier one. A longer text is cut to the member's size and then has no
            // terminating zero, which is why printSettings bounds its length.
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

// Prints every row of kSettings, zeros included, so a setting that was not given still shows up.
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
    // Starts at zero, so each setting that the command line does not name is passed to the member
    // as zero.
    MrpDomainSettings settings{};
    uint8_t id[kMrpDomainIdSize] = {};
    int enable = 0;
    MrpCall call;
    bool ok = true;
    switch (row.args) {
    case MrpArgs::Enable:
    case MrpArgs::EnableInOut: {
        // Without exactly one argument a stand-by 0 is used and the next line decides whether that
        // is allowed: no argument passes for EnableInOut only, and two or more are refused for
        // both kinds.
        const auto number = argc == 1 ? parseNumber(argv[0]) : std::optional<uint32_t>(0);
        ok = number && (argc == 1 || (argc == 0 && row.args == MrpArgs::EnableInOut));
        enable = int(number.value_or(0));
        call.enable = uint8_t(enable);
        // The member can write its answer through this pointer into the local that is printed
        // after the call.
        if (row.args == MrpArgs::EnableInOut)
            call.enableInOut = &enable;
        break;
    }
    case MrpArgs::Settings:
        for (int i = 0; i < argc && ok; ++i)
            ok = parseSetting(settings, argv[i]);
        call.settings = &settings;
        // Input and output are the same struct, so what the member reads back replaces the given
        // settings, and keys it does not write print as they were given.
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
    // call only points at settings, id and enable, all locals of this function, so they outlive
    // the call and the printing.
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

// ---- List reads and IGMP members

struct IgmpName {
    // These members take an interface name and nothing else; the shared signature lets runOther
    // call any of them through one pointer.
    const char* name;
    int (*call)(SmiClient*, const char*);
};
// Used by runOther to call, by isOther to recognise and by list to print, so a new row needs no
// other change.
const IgmpName kIgmpByName[] = {
    {"smi_igmp_snoop_if_enable", smi_igmp_snoop_if_enable},
    {"smi_igmp_snoop_if_disable", smi_igmp_snoop_if_disable},
    {"smi_igmp_snoop_if_fast_leave_enable", smi_igmp_snoop_if_fast_leave_enable},
    {"smi_igmp_snoop_if_fast_leave_disable", smi_igmp_snoop_if_fast_leave_disable},
    {"smi_igmp_snoop_if_querier_enable", smi_igmp_snoop_if_querier_enable},
    {"smi_igmp_snoop_if_request_491", smi_igmp_snoop_if_request_491},
    {"smi_igmp_snoop_if_querier_disable", smi_igmp_snoop_if_querier_disable},
    {"smi_igmp_snoop_if_report_suppression_enable", smi_igmp_snoop_if_report_suppression_enable},
    {"smi_igmp_snoop_if_report_suppression_disable", smi_igmp_snoop_if_report_suppression_disable},
};

struct IgmpList {
    const char* name;
    int (*call)(SmiClient*, const char*, SmiList*, SmiIgmpListCallback, void*);
    // Tells printIgmpEntry which layout the entries of this read have.
    size_t entrySize;
};
const IgmpList kIgmpLists[] = {
    {"smi_igmp_snoop_get_if_info", smi_igmp_snoop_get_if_info, kIgmpIfEntrySize},
    {"smi_igmp_snoop_get_static_ports", smi_igmp_snoop_get_static_ports, kIgmpStaticPortEntrySize},
    {"smi_igmp_snoop_get_entries_499", smi_igmp_snoop_get_entries_499, kIgmpEntry1312Size},
};

// isOther compares the first word and list prints the whole line. A name added here also needs a
// branch in runOther; otherwise runOther returns nullopt and main ends with kUsage.
const char* const kOtherMembers[] = {
    "smi_vlan_get_list FIRST LAST", "smi_igmp_snoop_enable", "smi_igmp_snoop_disable",
    "smi_igmp_snoop_if_add_static_port IFNAME PORT", "smi_igmp_snoop_if_delete_static_port IFNAME PORT",
    "smi_igmp_snoop_if_set_value_490 IFNAME VALUE", "smi_igmp_snoop_if_get_value_492 IFNAME",
    "smi_igmp_snoop_if_get_text_493 IFNAME",
};

void printVlanEntry(const SmiListEntry& raw)
{
    SmiVlanEntry entry{};
    // Copies no more than either side holds; an entry shorter than the struct leaves the zeros set
    // above in its tail.
    std::memcpy(entry.bytes, raw.bytes.data(), std::min(raw.bytes.size(), sizeof entry.bytes));
    const std::string_view name = smiVlanEntryName(entry);
    std::printf("entry id=%u name=%.*s members=", smiVlanEntryId(entry), int(name.size()), name.data());
    for (size_t i = 0; i < smiVlanEntryMemberCount(entry); ++i) {
        const std::string_view member = smiVlanEntryMember(entry, i);
        // The comma goes before each name but the first, giving "a,b" with none at the end.
        std::printf("%s%.*s", i ? "," : "", int(member.size()), member.data());
    }
    std::printf("\n");
}

void printIgmpEntry(const SmiListEntry& raw, size_t entrySize)
{
    // The size of the read chooses the layout, and the size of the entry itself must also cover
    // the struct before memcpy reads that much. An entry that is too short falls through to the
    // hex dump.
    if (entrySize == kIgmpIfEntrySize && raw.bytes.size() >= sizeof(SmiIgmpIfEntry)) {
        SmiIgmpIfEntry entry;
        std::memcpy(entry.bytes, raw.bytes.data(), sizeof entry.bytes);
        std::printf("entry flags=0x%x port=%u vid=%u state=0x%x global=0x%x\n", smiIgmpIfEntryFlags(entry),
                    smiIgmpIfEntryPort(entry), smiIgmpIfEntryVid(entry), smiIgmpIfEntryState(entry),
                    smiIgmpIfEntryGlobal(entry));
    } else if (entrySize == kIgmpStaticPortEntrySize && raw.bytes.size() >= sizeof(SmiIgmpStaticPortEntry)) {
        SmiIgmpStaticPortEntry entry;
        std::memcpy(entry.bytes, raw.bytes.data(), sizeof entry.bytes);
        const std::string_view port = smiIgmpStaticPortName(entry);
        std::printf("entry port=%.*s\n", int(port.size()), port.data());
    } else {
        std::printf("entry %s\n", hex(raw.bytes.data(), raw.bytes.size()).c_str());
    }
}

void freeEntries(SmiList& list)
{
    // Every entry is released under the same memory type, and the list is emptied at once so that
    // no released pointer can be reached through it.
    for (SmiListEntry* entry : list)
        kit::release(kit::MemType::SmiListEntry, entry);
    list.clear();
}

// The members outside the row tables; nullopt when name is none of them. The caller's list
// takes every entry; each is printed through the accessors.
std::optional<int> runOther(const std::string& name, SmiClient* client, int argc, char** argv)
{
    int result = 0;
    SmiList entries;
    size_t entrySize = 0;
    // Gives nullopt for a missing argument, so the branches can parse first and check argc
    // afterwards without reading past the end of argv.
    const auto number = [&](int i) { return argc > i ? parseNumber(argv[i]) : std::nullopt; };
    if (name == "smi_vlan_get_list") {
        const auto first = number(0), last = number(1);
        if (argc != 2 || !first || !last)
            return kUsage;
        // No callback is given: the entries gather in the local list, which the end of this
        // function prints and frees.
        result = smi_vlan_get_list(client, *first, *last, &entries, nullptr);
        entrySize = kVlanEntrySize;
    } else if (name == "smi_igmp_snoop_enable" || name == "smi_igmp_snoop_disable") {
        if (argc != 0)
            return kUsage;
        result = name == "smi_igmp_snoop_enable" ? smi_igmp_snoop_enable(client) : smi_igmp_snoop_disable(client);
    } else if (name == "smi_igmp_snoop_if_add_static_port" || name == "smi_igmp_snoop_if_delete_static_port") {
        if (argc != 2)
            return kUsage;
        result = name == "smi_igmp_snoop_if_add_static_port" ? smi_igmp_snoop_if_add_static_port(client, argv[0], argv[1])
                                                             : smi_igmp_snoop_if_delete_static_port(client, argv[0], argv[1]);
    } else if (name == "smi_igmp_snoop_if_set_value_490") {
        const auto value = number(1);
        if (argc != 2 || !value)
            return kUsage;
        result = smi_igmp_snoop_if_set_value_490(client, argv[0], *value);
    } else if (name == "smi_igmp_snoop_if_get_value_492") {
        if (argc != 1)
            return kUsage;
        uint32_t value = 0;
        result = smi_igmp_snoop_if_get_value_492(client, argv[0], &value);
        printResult(result);
        // Printed after the result line even on failure, when it shows 0 unless the member wrote
        // something. This branch returns by itself, as it has no list to print or free.
        std::printf("value=%u\n", value);
        return result == 0 ? 0 : 1;
    } else if (name == "smi_igmp_snoop_if_get_text_493") {
        if (argc != 1)
            return kUsage;
        char text[kIgmpTextSize] = {};
        result = smi_igmp_snoop_if_get_text_493(client, argv[0], text);
        printResult(result);
        std::printf("text=%.*s\n", int(strnlen(text, sizeof text)), text);
        return result == 0 ? 0 : 1;
    } else {
        // Both tables are searched before argc is checked, so that an unknown name gives nullopt
        // and a known one with the wrong arguments gives kUsage.
        const IgmpName* single = nullptr;
        for (const IgmpName& n : kIgmpByName)
            if (name == n.name)
                single = &n;
        const IgmpList* reader = nullptr;
        for (const IgmpList& l : kIgmpLists)
            if (name == l.name)
                reader = &l;
        if (!single && !reader)
            return std::nullopt;
        if (argc != 1)
            return kUsage;
        if (single) {
            result = single->call(client, argv[0]);
        } else {
            result = reader->call(client, argv[0], &entries, nullptr, nullptr);
            entrySize = reader->entrySize;
        }
    }
    printResult(result);
    // Members that read no list leave entries empty and skip this loop. Entries that came in
    // before a failed result are still printed, and are freed below.
    for (const SmiListEntry* entry : entries) {
        if (entrySize == kVlanEntrySize)
            printVlanEntry(*entry);
        else
            printIgmpEntry(*entry, entrySize);
    }
    freeEntries(entries);
    return result == 0 ? 0 : 1;
}

// Lets main refuse an unknown name before it creates a client. It must accept the names that
// runOther handles.
bool isOther(const std::string& name)
{
    // Keeps the part before the first space, so "smi_igmp_snoop_if_get_value_492 IFNAME" matches
    // by its name alone; an entry without a space is compared whole.
    for (const char* member : kOtherMembers)
        if (name == std::string(member).substr(0, std::string(member).find(' ')))
            return true;
    for (const IgmpName& n : kIgmpByName)
        if (name == n.name)
            return true;
    for (const IgmpList& l : kIgmpLists)
        if (name == l.name)
            return true;
    return false;
}

// Needs no client and no daemon, as it only reads the tables.
int list()
{
    for (const MemberFamily* family : kFamilies) {
        for (const MemberRow& row : family->rows)
            std::printf("%s\n", signature({family, &row, nullptr}).c_str());
        for (const ResetRow& reset : family->resets)
            std::printf("%s\n", signature({family, findMember(*family, reset.member), &reset}).c_str());
    }
    for (const MrpRow& row : mrpMembers())
        std::printf("%s%s\n", row.name, row.args == MrpArgs::Settings ? " [KEY=VALUE]..." : " VALUE");
    for (const char* member : kOtherMembers)
        std::printf("%s\n", member);
    for (const IgmpName& n : kIgmpByName)
        std::printf("%s IFNAME\n", n.name);
    for (const IgmpList& l : kIgmpLists)
        std::printf("%s IFNAME\n", l.name);
    return 0;
}

// Returns the status, so that main can print the text and leave in one statement.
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
    // The tables are tried in turn, families, then MRP, then the others, and each only if the one
    // before had no match. At most one of the three is therefore set, which the choice of slot and
    // of runner below relies on.
    const Found found = findByName(name);
    const MrpRow* mrp = found.row ? nullptr : findMrp(name);
    const bool other = !found.row && !mrp && isOther(name);
    if (!found.row && !mrp && !other) {
        std::fprintf(stderr, "tv-smi: no member %s\n", name.c_str());
        return usage();
    }
    const int slot = mrp ? kSlotMrp : other ? kSlotNsm : found.family->slot;
    SmiClient* client = smi_client_create(1);
    if (!client) {
        std::fprintf(stderr, "tv-smi: no client\n");
        return 1;
    }
    // The client's module set holds just this slot, and it must be set before the start. The
    // return value of the start is not looked at; a failure shows in the result of the member.
    smi_client_set_modules(client, uint32_t(slot), nullptr);
    smi_client_start_modules(client); // a daemon that is not there: the member gives -1959
    int status = 0;
    if (other) {
        // argc - 2 and argv + 2 leave out the program and the member name, so the runners count
        // from the first real argument.
        status = runOther(name, client, argc - 2, argv + 2).value_or(kUsage);
        // runOther prints no usage text of its own, unlike runRow and runMrp, so the hint is given
        // here.
        if (status == kUsage)
            std::fprintf(stderr, "usage: see tv-smi --list for %s\n", name.c_str());
    } else {
        status = mrp ? runMrp(*mrp, client, argc - 2, argv + 2) : runRow(found, client, argc - 2, argv + 2);
    }
    // Reached after wrong arguments too, because they are checked only once the client has been
    // started.
    smi_client_stop(client, uint32_t(slot));
    smi_client_free(client);
    return status;
}
