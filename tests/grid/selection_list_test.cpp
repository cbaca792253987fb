/*
 * Checks that SelectionList keeps string keys in order with repeats allowed: indexOf finds the
 * first occurrence or -1, removeAt shifts later entries down, and clear changes the revision. A
 * seeded random run checks lookups, count and entries against a plain vector after every step.
 */
#include "selection_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using nimbrel::SelectionList;

// Duplicates and first occurrence.
TEST(SelectionList, Duplicates)
{
    SelectionList list;
    EXPECT_EQ(list.indexOf("0,0"), -1);
    for (const char* k : {"a", "b", "a", "c"})
        list.append(k);
    EXPECT_EQ(list.count(), 4);
    EXPECT_EQ(list.indexOf("a"), 0);
    list.removeAt(0);
    EXPECT_EQ(list.indexOf("a"), 1) << "the second occurrence stays";
    EXPECT_EQ(list.entries(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(list.at(2), "c");
    const auto rev = list.revision();
    list.clear();
    EXPECT_EQ(list.count(), 0);
    EXPECT_NE(list.revision(), rev);
}

// Random appends and removals against a plain vector, through several
// growths and compactions of the index.
TEST(SelectionList, MatchesAPlainVector)
{
    std::mt19937 rng(1234);
    SelectionList list;
    std::vector<std::string> model;
    for (int step = 0; step < 20000; ++step) {
        // Appends take half the steps and removals four tenths; a clear needs op 9 on a step
        // divisible by 997, so it is rare.
        const int op = static_cast<int>(rng() % 10);
        if (op < 5 || model.empty()) {
            const std::string key = std::to_string(rng() % 50);
            list.append(key);
            model.push_back(key);
        } else if (op < 9) {
            const int pos = static_cast<int>(rng() % model.size());
            list.removeAt(pos);
            model.erase(model.begin() + pos);
        } else if (step % 997 == 0) {
            list.clear();
            model.clear();
        }
        // Probes range over 0 to 54 while keys only reach 49, so some lookups must return -1.
        const std::string probe = std::to_string(rng() % 55);
        const auto it = std::find(model.begin(), model.end(), probe);
        ASSERT_EQ(list.indexOf(probe), it == model.end() ? -1 : int(it - model.begin())) << "step " << step;
        ASSERT_EQ(list.count(), int(model.size()));
        if (!model.empty()) {
            const size_t pos = rng() % model.size();
            ASSERT_EQ(list.at(int(pos)), model[pos]);
        }
    }
    EXPECT_EQ(list.entries(), model);
}
