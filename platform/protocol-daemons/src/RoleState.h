// What one stand-in role keeps and how it answers a parsed request. The daemon frames, records
// and scripts; a role only turns fields into an answer and its state into dump lines. Runs on
// the daemon's one thread.
#pragma once

#include "WireRecord.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace standin {

// What a request gets back. A list read gets the body and then the further bodies, all of its
// type; listHead is where each body's list header starts (npos without a list), listRow its row.
struct Answer {
    enum Kind { Status, Data, None } kind = Status;
    int32_t code = 0;
    uint16_t type = 0;
    std::vector<uint8_t> body;
    std::vector<std::vector<uint8_t>> more;
    size_t listHead = std::string::npos;
    const FieldRow* listRow = nullptr;
};

inline Answer answer(Answer::Kind kind, int32_t code, uint16_t type, std::vector<uint8_t> body)
{
    Answer out;
    out.kind = kind;
    out.code = code;
    out.type = type;
    out.body = std::move(body);
    return out;
}
inline Answer status(int32_t code) { return answer(Answer::Status, code, 2, {}); }
inline Answer data(uint16_t type, const Builder& builder) { return answer(Answer::Data, 0, type, builder.body()); }
// A list read's answer: the entries in replies of at most perReply each (one empty reply when
// there are none), each reply's list header starting with the number of replies still to come,
// then the words of after; the list is each reply's only field.
Answer listAnswer(uint16_t type, const Family& family, uint32_t key, const std::vector<std::vector<uint8_t>>& entries,
                  size_t perReply, const std::vector<uint32_t>& after = {});

class RoleState {
public:
    virtual ~RoleState() = default;
    // The table a request of this type is read by, or null for a type the role only records
    // (answered with status 0).
    virtual const Family* family(uint16_t type) const = 0;
    virtual Answer handle(uint16_t type, const Fields& fields) = 0;
    // One line per kept object, each ending in a newline.
    virtual void dump(std::ostream& out) const = 0;
    // A "state" control command split into words. Result: true when taken.
    virtual bool script(const std::vector<std::string>& words)
    {
        (void)words;
        return false;
    }
};

// ports: the highest front-port number; the front ports are "eth1" to "eth<ports>".
std::unique_ptr<RoleState> makeNsmState(int ports);
std::unique_ptr<RoleState> makeMstpState(int ports);
std::unique_ptr<RoleState> makeDot1xState(int ports);
std::unique_ptr<RoleState> makeMrpState(int ports);

// True for "eth1" .. "eth<ports>" written without leading zeros.
bool isFrontPort(const std::string& name, int ports);
// The port number of a front port's name, or 0.
int frontPortNumber(const std::string& name, int ports);
// Stores value at at in little-endian, the byte order of the daemon's raw list entries.
void storeLittle(std::vector<uint8_t>& entry, size_t at, uint32_t value, size_t width);
// The text with every byte outside printable ASCII shown as '?', so a dump line stays one line.
std::string printable(const std::string& text);
// Parses a whole decimal word in min..max.
bool parseNumber(const std::string& word, long long min, long long max, long long& out);

} // namespace standin
