// Big-endian reader and writer cursors over a bounded byte range. Each keeps its first
// failure: once a read or write would pass the end, every later call is a no-op, so a codec
// checks ok() once at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace smi {

// Turns a byte buffer into big-endian integers and raw blocks and back, with one cursor class for
// each direction. Every access passes through need, which sets the sticky failure flag and leaves
// the position where it was. The buffer is borrowed and must outlive the cursor. After a failure
// integers read as 0 and output blocks stay untouched, so values count only once ok() has been
// checked.
class WireReader {
public:
    WireReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return !failed_; }
    size_t used() const { return pos_; }
    size_t left() const { return failed_ ? 0 : size_ - pos_; }
    const uint8_t* here() const { return data_ + pos_; }

    bool need(size_t n)
    {
        // Compares with the space left instead of adding pos_ + n, which could overflow for a huge
        // n; pos_ never exceeds size_, so the subtraction cannot wrap.
        if (!failed_ && n > size_ - pos_)
            failed_ = true;
        return !failed_;
    }
    uint32_t uint(size_t width)
    {
        if (!need(width))
            return 0;
        uint32_t value = 0;
        // The bytes 0x0F 0xFE give 0x0FFE = 4094. A width above 4 would push the leading bytes out
        // of the 32-bit value.
        for (size_t i = 0; i < width; ++i)
            value = (value << 8) | data_[pos_ + i];
        pos_ += width;
        return value;
    }
    uint8_t u8() { return uint8_t(uint(1)); }
    uint16_t u16() { return uint16_t(uint(2)); }
    uint32_t u32() { return uint(4); }
    void bytes(void* out, size_t n)
    {
        if (need(n)) {
            std::memcpy(out, data_ + pos_, n);
            pos_ += n;
        }
    }
    void skip(size_t n)
    {
        if (need(n))
            pos_ += n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class WireWriter {
public:
    WireWriter(uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool ok() const { return !failed_; }
    size_t used() const { return pos_; }
    size_t left() const { return failed_ ? 0 : size_ - pos_; }

    bool need(size_t n)
    {
        if (!failed_ && n > size_ - pos_)
            failed_ = true;
        return !failed_;
    }
    void uint(uint32_t value, size_t width)
    {
        if (!need(width))
            return;
        // Highest byte first: 4094 with width 2 shifts by 8, then 0, and stores 0x0F 0xFE. Width
        // must stay within 4.
        for (size_t i = 0; i < width; ++i)
            data_[pos_ + i] = uint8_t(value >> (8 * (width - 1 - i)));
        pos_ += width;
    }
    void u8(uint8_t value) { uint(value, 1); }
    void u16(uint16_t value) { uint(value, 2); }
    void u32(uint32_t value) { uint(value, 4); }
    void bytes(const void* in, size_t n)
    {
        if (need(n)) {
            std::memcpy(data_ + pos_, in, n);
            pos_ += n;
        }
    }
    void zeros(size_t n)
    {
        if (need(n)) {
            std::memset(data_ + pos_, 0, n);
            pos_ += n;
        }
    }

private:
    uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
    bool failed_ = false;
};

} // namespace smi
