// Test helpers: one stand-in role asked directly (no socket), requests built with the
// stand-in's own builder, data replies read back with its own reader.
#pragma once

#include "Daemon.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace standin::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes hexBytes(const std::string& hex)
{
    Bytes out;
    std::string digits;
    for (char c : hex)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

class Asked {
public:
    Asked(const char* role, const Family& family, int ports = 4)
        : daemon(*roleByName(role), ports), family_(family)
    {
    }

    Builder request() const { return Builder{family_}; }

    Answer ask(uint16_t type, const Builder& request)
    {
        const Bytes& body = request.body();
        return daemon.handle(type, body.data(), body.size());
    }
    // The status code of a status answer (a data answer fails the test).
    int32_t code(uint16_t type, const Builder& request)
    {
        const Answer answer = ask(type, request);
        EXPECT_EQ(answer.kind, Answer::Status) << "type " << type;
        return answer.code;
    }
    // The fields of a data answer of the request's own type.
    Fields fields(uint16_t type, const Builder& request)
    {
        const Answer answer = ask(type, request);
        EXPECT_EQ(answer.kind, Answer::Data) << "type " << type << " code " << answer.code;
        EXPECT_EQ(answer.type, type);
        auto parsed = Fields::parse(answer.body.data(), answer.body.size(), family_);
        EXPECT_TRUE(parsed) << "type " << type;
        return parsed ? *parsed : Fields{};
    }

    Daemon daemon;

private:
    const Family& family_;
};

} // namespace standin::testing
