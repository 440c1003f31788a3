// Record: first-arrival order, replacement in place, exact-name lookup, also once the
// record is large enough to use its hash index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adiflib/adif.h"
#include "test_support.h"

namespace {

using adif::Record;
using adif_test::Fields;
using adif_test::make_record;

TEST(Record, StoringFollowsFirstArrivalAndReplacesInPlace) {
    struct Case {
        const char* what;
        Fields stored;
        Fields expected;
    };
    // In the second case the later CALL overwrites slot 0, so two fields remain and BAND stays at
    // index 1. In the last, storing X again with an empty value must neither remove it nor add a
    // third field.
    const std::vector<Case> cases = {
        {"distinct names keep their order",
         {{"CALL", "A"}, {"BAND", "20M"}},
         {{"CALL", "A"}, {"BAND", "20M"}}},
        {"second value at the first place",
         {{"CALL", "A"}, {"BAND", "20M"}, {"CALL", "B"}},
         {{"CALL", "B"}, {"BAND", "20M"}}},
        {"names are taken exactly", {{"call", "a"}, {"CALL", "B"}}, {{"call", "a"}, {"CALL", "B"}}},
        {"empty value is a value", {{"X", ""}, {"Y", "1"}, {"X", ""}}, {{"X", ""}, {"Y", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record rec = make_record(c.stored);
        // Fatal on a mismatch, because the loop below indexes both lists by the record's size.
        ASSERT_EQ(rec.size(), c.expected.size());
        for (std::size_t i = 0; i < rec.size(); ++i) {
            EXPECT_EQ(rec[i].name, c.expected[i].first);
            EXPECT_EQ(rec[i].value, c.expected[i].second);
        }
    }
}

TEST(Record, InitializerListStoresByTheSameRules) {
    const Record rec{{"CALL", "A"}, {"BAND", "20M"}, {"CALL", "B"}};
    // Equality depends on field order, so this also proves that the replaced CALL still stands
    // before BAND.
    EXPECT_EQ(rec, make_record({{"CALL", "B"}, {"BAND", "20M"}}));
}

TEST(Record, FindAndEqualityAreExact) {
    Record rec = make_record({{"CALL", "K1AB"}, {"QSO_DATE", ""}});
    // Must stop the test on null, since the next line dereferences the result.
    ASSERT_NE(rec.find("CALL"), nullptr);
    EXPECT_EQ(*rec.find("CALL"), "K1AB");
    // A field stored with an empty value still counts as present.
    EXPECT_TRUE(rec.contains("QSO_DATE"));
    EXPECT_FALSE(rec.contains("call"));
    // A prefix of a stored name must not match.
    EXPECT_FALSE(rec.contains("CAL"));
    EXPECT_FALSE(rec.contains(""));

    // Same fields in another order is another record.
    EXPECT_NE(make_record({{"A", "1"}, {"B", "2"}}), make_record({{"B", "2"}, {"A", "1"}}));
    EXPECT_NE(make_record({{"A", "1"}}), make_record({{"A", "2"}}));
}

TEST(Record, ManyFieldsStayOrderedAndFindable) {
    constexpr int N = 5000;
    Record rec;
    for (int i = 0; i < N; ++i) rec.set("F" + std::to_string(i), std::to_string(i));
    // Replace every third field; places must not move.
    for (int i = 0; i < N; i += 3) rec.set("F" + std::to_string(i), "r");
    // The 1667 replacements (F0, F3, up to F4998) must not have appended anything.
    ASSERT_EQ(rec.size(), static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i) {
        const std::string name = "F" + std::to_string(i);
        // F3 was overwritten and expects "r", while F4 still expects "4".
        const std::string value = i % 3 == 0 ? "r" : std::to_string(i);
        ASSERT_EQ(rec[static_cast<std::size_t>(i)].name, name);
        ASSERT_EQ(rec[static_cast<std::size_t>(i)].value, value);
        const std::string* found = rec.find(name);
        ASSERT_NE(found, nullptr) << name;
        ASSERT_EQ(*found, value);
    }
    // Stored names end at F4999, so F5000 was never set.
    EXPECT_FALSE(rec.contains("F" + std::to_string(N)));

    // After clear the record is empty and takes new fields from the start again.
    rec.clear();
    EXPECT_TRUE(rec.empty());
    // Would fail if a lookup entry from before the clear survived.
    EXPECT_FALSE(rec.contains("F1"));
    rec.set("F1", "x");
    rec.set("F0", "y");
    // F1 was at index 1 before the clear and is now at 0, so this replacement must find the new
    // place.
    rec.set("F1", "z");
    EXPECT_EQ(rec, make_record({{"F1", "z"}, {"F0", "y"}}));
}

TEST(Record, ValueAtChangesTheValueOnly) {
    Record rec = make_record({{"A", "1"}, {"B", "2"}});
    rec.value_at(1) = "changed";
    // Lookup by name must see a value that was written by position.
    EXPECT_EQ(*rec.find("B"), "changed");
    EXPECT_EQ(rec[1].name, "B");
}

}  // namespace
