#pragma once
// Sectors of the server's maps found by map, column and row, holding a
// number each. Memory follows the sectors held, never a map's area: a small
// settings file may declare a map of a million sectors.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbrel {

class SectorIndex {
public:
    // The value held for the sector, or -1. map is 0 … 255, c and r from 0 up.
    int find(int map, int32_t c, int32_t r) const
    {
        if (slots_.empty())
            return -1;
        const uint64_t key = Key(map, c, r);
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.key == key)
                return s.value;
            if (s.key == kEmpty)
                return -1;
        }
    }
    // The value held for the sector: -1 when it was not held, to be set.
    int& insert(int map, int32_t c, int32_t r)
    {
        if ((count_ + 1) * 2 > slots_.size())
            grow();
        const uint64_t key = Key(map, c, r);
        for (size_t i = Home(key);; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.key == key)
                return s.value;
            if (s.key == kEmpty) {
                s.key = key;
                ++count_;
                return s.value;
            }
        }
    }
    size_t size() const { return count_; }

private:
    struct Slot {
        uint64_t key;
        int value;
    };
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    // A column or row of a 32-bit position takes 25 bits, so no key is kEmpty.
    static uint64_t Key(int map, int32_t c, int32_t r)
    {
        return uint64_t(uint32_t(map) & 0xFFF) << 52 | uint64_t(uint32_t(c) & 0x3FFFFFF) << 26 |
               (uint32_t(r) & 0x3FFFFFF);
    }
    size_t Home(uint64_t key) const { return size_t((key * 0x9E3779B97F4A7C15ull) >> 32) & mask_; }
    void grow()
    {
        std::vector<Slot> old(slots_.size() < 16 ? 16 : slots_.size() * 2, Slot{kEmpty, -1});
        old.swap(slots_);
        mask_ = slots_.size() - 1;
        for (const Slot& s : old)
            if (s.key != kEmpty)
                for (size_t i = Home(s.key);; i = (i + 1) & mask_)
                    if (slots_[i].key == kEmpty) {
                        slots_[i] = s;
                        break;
                    }
    }

    std::vector<Slot> slots_;
    size_t mask_ = 0;
    size_t count_ = 0;
};

} // namespace nimbrel
