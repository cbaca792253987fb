#pragma once
// The ordered list of picked sector keys. Duplicates are allowed; removing
// takes one entry. Every operation is logarithmic (or amortised so), so a
// whole-map rectangle of thousands of keys stays fast to add and remove.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace nimbrel {

class SelectionList {
public:
    int count() const { return alive_; }
    // The entry at a position, 0 being the first. pos must be in range.
    const std::string& at(int pos) const;
    // The first position of the key, or -1.
    int indexOf(const std::string& key) const;
    void append(const std::string& key);
    // Removes the entry at a position; pos must be in range.
    void removeAt(int pos);
    void clear();
    // All entries in order.
    std::vector<std::string> entries() const;
    // Changes whenever the list does, so a view can tell when to refresh.
    uint64_t revision() const { return revision_; }

private:
    // Entries live in slots in the order they were added; removed slots
    // become holes that a Fenwick tree of live counts skips, and are
    // squeezed out once they outnumber the live ones.
    struct Slot {
        std::string key;
        bool alive = true;
    };
    int slotOfPosition(int pos) const; // Fenwick "select"
    int positionOfSlot(int slot) const; // Fenwick prefix sum
    void fenwickAdd(int slot, int delta);
    void rebuild();

    std::vector<Slot> slots_;
    std::vector<int> fenwick_; // 1-based, size slots_.capacity-bound power of two
    // Live slots of each key, in increasing order.
    std::unordered_map<std::string, std::vector<int>> slotsOfKey_;
    int alive_ = 0;
    uint64_t revision_ = 0;
};

} // namespace nimbrel
