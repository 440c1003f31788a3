// The tag cursor that the record reading and the repair share: a tag found from one or two
// 16-byte blocks and the same tag found byte by byte (long, or near the end of the text) give the
// same bounds and colons, and a note says "surely not" only when that is true; what a tag says;
// which tags are well formed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adiflib/detail/tag_cursor.h"

namespace {

using adif::detail::Tag;
using adif::detail::TagCursor;
using adif::detail::TagKind;
using adif::detail::TagNote;
constexpr std::size_t npos = std::string_view::npos;

TEST(TagCursor, BlockAndByteByByteAgree) {
    struct Row {
        std::string tag;
        std::size_t colon1;
        std::size_t colon2;
        bool lower;    // the name holds a byte of 0x60 or above
        bool control;  // the tag holds a control byte
    };
    const std::vector<Row> rows = {
        {"<CALL:4>", 4, npos, false, false},
        {"<call:4:S>", 4, 6, true, false},
        {"<EOR>", npos, npos, false, false},
        {"<CA\x01LL:2>", 5, npos, false, true},
        {"<QSO_DATE:8:D>", 8, 10, false, false},
        {"<Name:4>", 4, npos, true, false},
        {"<STATION_CALLSIGN:6:S>", 16, 18, false, false},  // fits in two blocks
        {"<APP_GENLOG_UPLOADEd:1>", 19, npos, true, false},
        {"<APP_GENLOG_UPLOADED\x7f:1>", 20, npos, true, true},
        {"<APP_LONG:1234567890123456789012>", 8, npos, false, false},   // ">" last in two blocks
        {"<APP_LONG:12345678901234567890123>", 8, npos, false, false},  // never fits
        {"<APP_A_VERY_LONG_NAMe:1:S>", 20, 22, true, false},
    };
    const std::string tail(40, 'x');
    for (const Row& row : rows) {
        // At the start of a long text the tag fits in a block (when it is short enough); at
        // the end of the text fewer than 16 bytes follow its "<".
        for (const std::string& text : {"ab" + row.tag + tail, "ab" + row.tag}) {
            SCOPED_TRACE(testing::PrintToString(text));
            for (const TagNote note : {TagNote::maybe_lower, TagNote::maybe_control}) {
                TagCursor cursor(text, 0);
                Tag tag;
                const bool found = note == TagNote::maybe_lower
                                       ? cursor.next<TagNote::maybe_lower>(tag)
                                       : cursor.next<TagNote::maybe_control>(tag);
                ASSERT_TRUE(found);
                EXPECT_EQ(tag.open, 2u);
                EXPECT_EQ(tag.close, 1 + row.tag.size());
                EXPECT_EQ(cursor.pos(), 2 + row.tag.size());
                EXPECT_EQ(tag.colon1, row.colon1);
                EXPECT_EQ(tag.colon2, row.colon2);
                const bool holds = note == TagNote::maybe_lower ? row.lower : row.control;
                if (holds) {
                    EXPECT_TRUE(tag.noted);
                }
                // The blocks give a sure answer; byte by byte it says "maybe".
                const bool in_block = (text.size() - 3 >= 16 && row.tag.size() <= 17) ||
                                      (text.size() - 3 >= 32 && row.tag.size() <= 33);
                if (in_block) {
                    EXPECT_EQ(tag.noted, holds);
                }
            }
        }
    }
}

TEST(TagCursor, NoTagOrAnUnclosedOne) {
    TagCursor none("text without tags", 3);
    Tag tag;
    EXPECT_FALSE(none.next<TagNote::maybe_lower>(tag));
    EXPECT_EQ(tag.open, npos);
    EXPECT_EQ(none.pos(), 3u);

    TagCursor unclosed("<CALL:2>AB<QSO_DA", 0);
    ASSERT_TRUE(unclosed.next<TagNote::maybe_control>(tag));
    unclosed.move_to(10);
    EXPECT_FALSE(unclosed.next<TagNote::maybe_control>(tag));
    EXPECT_EQ(tag.open, 10u);
    EXPECT_EQ(unclosed.pos(), 10u);
}

TEST(TagCursor, WhatATagSays) {
    struct Row {
        std::string_view inside;
        TagKind kind;
        std::string_view name;
        bool has_length;
        std::uint64_t length;
    };
    const std::vector<Row> rows = {
        {"EOR", TagKind::record_end, "", false, 0},
        {" eOr\t", TagKind::record_end, "", false, 0},
        {"eoh", TagKind::header_end, "", false, 0},
        {"EOR:0", TagKind::field, "EOR", true, 0},
        {"APP_LoTW_EOF", TagKind::field, "APP_LoTW_EOF", false, 0},
        {" call :4:S", TagKind::field, "call", true, 4},
        {"CALL:x", TagKind::field, "CALL", true, 0},
        {"CALL:-0", TagKind::field, "CALL", true, 0},
        {"CALL:99999999999999999999", TagKind::field, "CALL", true, UINT64_MAX},
        {"CALL:-1", TagKind::ignored, "", false, 0},
        {" :4", TagKind::ignored, "", false, 0},
        {"", TagKind::ignored, "", false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.inside));
        const std::size_t c1 = row.inside.find(':');
        const std::size_t c2 = c1 == npos ? npos : row.inside.find(':', c1 + 1);
        const adif::detail::TagMeaning m = adif::detail::read_tag(row.inside, c1, c2);
        EXPECT_EQ(m.kind, row.kind);
        EXPECT_EQ(m.name, row.name);
        EXPECT_EQ(m.has_length, row.has_length);
        EXPECT_EQ(m.length, row.length);
    }
}

TEST(TagCursor, WellFormedTags) {
    const std::string name64(adif::detail::MAX_TAG_NAME, 'N');
    const std::string digits20(adif::detail::MAX_TAG_DIGITS, '1');
    const std::string type16(adif::detail::MAX_TAG_TYPE, 'S');
    struct Row {
        std::string text;
        std::optional<std::string> name;  // none: not well formed
    };
    const std::vector<Row> rows = {
        {"<EOR>", "EOR"},
        {"<eoh>rest", "eoh"},
        {"<CALL:4>", "CALL"},
        {"<APP_X/Y:12:S>", "APP_X/Y"},
        {"<" + name64 + ":1>", name64},
        {"<" + name64 + "N:1>", std::nullopt},
        {"<A:" + digits20 + ">", "A"},
        {"<A:" + digits20 + "1>", std::nullopt},
        {"<A:1:" + type16 + ">", "A"},
        {"<A:1:" + type16 + "S>", std::nullopt},
        {"<A:>", std::nullopt},
        {"<A:1x>", std::nullopt},
        {"< A:1>", std::nullopt},
        {"<EOR", std::nullopt},
        {"<A:1", std::nullopt},
        {"<:1>", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto tag = adif::detail::well_formed_tag_at(row.text, 0);
        ASSERT_EQ(tag.has_value(), row.name.has_value());
        if (!tag) continue;
        EXPECT_EQ(tag->name, *row.name);
        EXPECT_EQ(row.text[tag->end - 1], '>');
    }
    EXPECT_EQ(adif::detail::first_well_formed_tag("a<b <c:> <CALL:2>", 0, 17), 9u);
    EXPECT_EQ(adif::detail::first_well_formed_tag("a<b <c:> <CALL:2>", 0, 9), npos);
}

}  // namespace
