#include "selection_list.h"

#include <algorithm>
#include <cassert>

namespace nimbrel {

const std::string& SelectionList::at(int pos) const
{
    assert(pos >= 0 && pos < alive_);
    return slots_[static_cast<size_t>(slotOfPosition(pos))].key;
}

int SelectionList::indexOf(const std::string& key) const
{
    const auto it = slotsOfKey_.find(key);
    if (it == slotsOfKey_.end() || it->second.empty())
        return -1;
    return positionOfSlot(it->second.front());
}

void SelectionList::append(const std::string& key)
{
    const int slot = static_cast<int>(slots_.size());
    slots_.push_back({key, true});
    ++alive_;
    ++revision_;
    if (fenwick_.size() <= slots_.size()) {
        rebuild(); // grows the tree and indexes the new slot with the rest
    } else {
        fenwickAdd(slot, 1);
        slotsOfKey_[key].push_back(slot);
    }
}

void SelectionList::removeAt(int pos)
{
    assert(pos >= 0 && pos < alive_);
    const int slot = slotOfPosition(pos);
    Slot& s = slots_[static_cast<size_t>(slot)];
    auto it = slotsOfKey_.find(s.key);
    auto& list = it->second;
    list.erase(std::lower_bound(list.begin(), list.end(), slot));
    if (list.empty())
        slotsOfKey_.erase(it);
    s.alive = false;
    s.key = std::string();
    fenwickAdd(slot, -1);
    --alive_;
    ++revision_;
    const int holes = static_cast<int>(slots_.size()) - alive_;
    if (holes > 64 && holes > alive_)
        rebuild();
}

void SelectionList::clear()
{
    slots_.clear();
    fenwick_.clear();
    slotsOfKey_.clear();
    alive_ = 0;
    ++revision_;
}

std::vector<std::string> SelectionList::entries() const
{
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(alive_));
    for (const Slot& s : slots_)
        if (s.alive)
            out.push_back(s.key);
    return out;
}

int SelectionList::positionOfSlot(int slot) const
{
    int sum = 0; // live slots before `slot`
    for (int i = slot; i > 0; i -= i & -i)
        sum += fenwick_[static_cast<size_t>(i)];
    return sum;
}

int SelectionList::slotOfPosition(int pos) const
{
    // Smallest slot whose prefix of live slots exceeds pos.
    int idx = 0;
    int remaining = pos;
    for (size_t step = fenwick_.size() / 2; step > 0; step /= 2) {
        const size_t next = static_cast<size_t>(idx) + step;
        if (next < fenwick_.size() && fenwick_[next] <= remaining) {
            idx = static_cast<int>(next);
            remaining -= fenwick_[next];
        }
    }
    return idx; // 0-based slot = 1-based tree index idx + 1, minus one
}

void SelectionList::fenwickAdd(int slot, int delta)
{
    for (size_t i = static_cast<size_t>(slot) + 1; i < fenwick_.size(); i += i & (~i + 1))
        fenwick_[i] += delta;
}

void SelectionList::rebuild()
{
    // Squeeze out holes, then lay out a tree with room to grow.
    std::vector<Slot> live;
    live.reserve(static_cast<size_t>(alive_) + 1);
    for (Slot& s : slots_)
        if (s.alive)
            live.push_back(std::move(s));
    slots_ = std::move(live);
    size_t size = 2;
    while (size <= slots_.size() * 2)
        size *= 2;
    fenwick_.assign(size, 0);
    slotsOfKey_.clear();
    for (size_t i = 0; i < slots_.size(); ++i) {
        fenwick_[i + 1] = 1;
        slotsOfKey_[slots_[i].key].push_back(static_cast<int>(i));
    }
    // Linear build: every node passes its sum on to its parent, empty
    // nodes past the last slot included.
    for (size_t j = 1; j < size; ++j) {
        const size_t parent = j + (j & (~j + 1));
        if (parent < size)
            fenwick_[parent] += fenwick_[j];
    }
}

} // namespace nimbrel
