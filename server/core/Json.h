// Ownership of jansson values: JsonPtr holds one reference; JsonDocument is a loaded
// document that an ApplicationState copy duplicates, so a scratch state never shares one.
#pragma once

#include <jansson.h>

#include <memory>
#include <string>

struct JsonRelease {
    void operator()(json_t* value) const { json_decref(value); }
};
using JsonPtr = std::unique_ptr<json_t, JsonRelease>;

class JsonDocument {
public:
    JsonDocument() = default;
    explicit JsonDocument(json_t* owned) : value_(owned) {}
    JsonDocument(const JsonDocument& other) : value_(other.value_ ? json_deep_copy(other.value_.get()) : nullptr) {}
    JsonDocument& operator=(const JsonDocument& other)
    {
        if (this != &other)
            value_.reset(other.value_ ? json_deep_copy(other.value_.get()) : nullptr);
        return *this;
    }
    JsonDocument(JsonDocument&&) noexcept = default;
    JsonDocument& operator=(JsonDocument&&) noexcept = default;

    json_t* get() const { return value_.get(); }
    explicit operator bool() const { return value_ != nullptr; }
    // Takes ownership of one reference.
    void reset(json_t* owned = nullptr) { value_.reset(owned); }

private:
    JsonPtr value_;
};

// The value written out as the server writes its files and reply bodies: indent 5, members
// in insertion order. Empty when it cannot be written.
std::string dumpJson(const json_t* value);
