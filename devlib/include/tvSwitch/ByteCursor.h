// Bounded byte cursors over one caller-owned range: ByteReader and ByteWriter, integers in
// network (big-endian), little-endian or host order. A cursor keeps its first overrun: the call
// that would pass the end and every later one do nothing (reads give 0 and leave their outs
// untouched), so a codec checks ok() once at the end. Pure code: no allocation, no I/O.
// Any thread; one cursor belongs to one thread at a time, and the range must outlive it.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tvswitch {

enum class ByteOrder : uint8_t { Network, Little, Host };

constexpr bool isBigEndian(ByteOrder order)
{
    return order == ByteOrder::Network || (order == ByteOrder::Host && std::endian::native == std::endian::big);
}

// An unsigned integer of width 1..4 bytes at p.
inline uint32_t loadUint(const uint8_t* p, size_t width, ByteOrder order)
{
    assert(width >= 1 && width <= 4);
    uint32_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= uint32_t(p[i]) << (8 * (isBigEndian(order) ? width - 1 - i : i));
    return value;
}

// The low width (1..4) bytes of value at p.
inline void storeUint(uint8_t* p, uint32_t value, size_t width, ByteOrder order)
{
    assert(width >= 1 && width <= 4);
    for (size_t i = 0; i < width; ++i)
        p[i] = uint8_t(value >> (8 * (isBigEndian(order) ? width - 1 - i : i)));
}

// The bounds and the first error, shared by reader and writer. The free room lies between the
// position and the bytes a writer reserved at the back.
class ByteBounds {
public:
    bool ok() const { return !failed_; }
    size_t size() const { return size_; }
    size_t used() const { return pos_; }
    size_t left() const { return failed_ ? 0 : size_ - pos_ - back_; }
    // After the first overrun: the size the range would have needed for the failed call.
    size_t needed() const { return needed_; }

    // True when n more bytes fit; otherwise the overrun is kept.
    bool need(size_t n)
    {
        if (!failed_ && n > size_ - pos_ - back_)
            fail(pos_ + back_ + n);
        return !failed_;
    }
    void skip(size_t n)
    {
        if (need(n))
            pos_ += n;
    }
    // Moves to an absolute offset; one past the free room is an overrun.
    void seek(size_t offset)
    {
        if (!failed_ && offset > size_ - back_)
            fail(offset + back_);
        if (!failed_)
            pos_ = offset;
    }

protected:
    explicit ByteBounds(size_t size) : size_(size) {}
    void fail(size_t end)
    {
        failed_ = true;
        needed_ = end;
    }

    size_t size_;
    size_t pos_ = 0;
    size_t back_ = 0;
    size_t needed_ = 0;
    bool failed_ = false;
};

class ByteReader : public ByteBounds {
public:
    ByteReader(const void* data, size_t size) : ByteBounds(size), data_(static_cast<const uint8_t*>(data)) {}

    const uint8_t* here() const { return data_ + pos_; }

    uint32_t uint(size_t width, ByteOrder order = ByteOrder::Network)
    {
        if (!need(width))
            return 0;
        const uint32_t value = loadUint(data_ + pos_, width, order);
        pos_ += width;
        return value;
    }
    uint8_t u8() { return uint8_t(uint(1)); }
    uint16_t u16(ByteOrder order = ByteOrder::Network) { return uint16_t(uint(2, order)); }
    uint32_t u32(ByteOrder order = ByteOrder::Network) { return uint(4, order); }
    void bytes(void* out, size_t n)
    {
        if (need(n)) {
            std::memcpy(out, data_ + pos_, n);
            pos_ += n;
        }
    }

private:
    const uint8_t* data_;
};

class ByteWriter : public ByteBounds {
public:
    ByteWriter(void* data, size_t size) : ByteBounds(size), data_(static_cast<uint8_t*>(data)) {}

    uint8_t* here() const { return data_ + pos_; }

    void uint(uint32_t value, size_t width, ByteOrder order = ByteOrder::Network)
    {
        if (!need(width))
            return;
        storeUint(data_ + pos_, value, width, order);
        pos_ += width;
    }
    void u8(uint8_t value) { uint(value, 1); }
    void u16(uint16_t value, ByteOrder order = ByteOrder::Network) { uint(value, 2, order); }
    void u32(uint32_t value, ByteOrder order = ByteOrder::Network) { uint(value, 4, order); }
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

    // Takes the last n free bytes, for a frame built back to front. Result: the first byte
    // taken, or null (the overrun kept) when fewer than n are free.
    uint8_t* reserveBack(size_t n)
    {
        if (!need(n))
            return nullptr;
        back_ += n;
        return data_ + size_ - back_;
    }
    size_t reservedBack() const { return back_; }

private:
    uint8_t* data_;
};

} // namespace tvswitch
