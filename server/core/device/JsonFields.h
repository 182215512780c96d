// Builds a JSON object member by member in insertion order, remembering the first member
// that could not be added, so a view is packed whole or reported as failed once.
#pragma once

#include "Json.h"

#include <cstdint>
#include <string>

class JsonFields {
public:
    JsonFields() : value_(json_object()), failed_(value_ ? "" : "object") {}

    JsonFields& integer(const char* key, json_int_t number) { return add(key, json_integer(number)); }
    JsonFields& text(const char* key, const std::string& text)
    {
        return add(key, json_stringn(text.data(), text.size()));
    }
    JsonFields& boolean(const char* key, bool flag) { return add(key, json_boolean(flag)); }
    // Takes ownership of member (nullptr counts as a failure).
    JsonFields& add(const char* key, json_t* member)
    {
        if (failed_.empty() && (member == nullptr || json_object_set_new(value_.get(), key, member) != 0))
            failed_ = key;
        else if (!failed_.empty())
            json_decref(member);
        return *this;
    }

    bool ok() const { return failed_.empty(); }
    // The member that failed first, or empty.
    const std::string& failedMember() const { return failed_; }
    // The object, or nullptr when a member failed.
    json_t* release() { return ok() ? value_.release() : nullptr; }

private:
    JsonPtr value_;
    std::string failed_;
};
