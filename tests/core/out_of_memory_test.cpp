// A conversion that runs out of memory fails as a whole: it never hands back a result that
// looks complete with records left out. Its own executable, since it replaces operator new.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "adiflib/adif.h"
#include "replaced_new.h"

namespace {

TEST(OutOfMemory, FailsTheRunInsteadOfDroppingRecords) {
    // Each record drops a field under a long name of its own, so counting the drop allocates
    // while the record is being written.
    constexpr int RECORDS = 40;
    std::string text = "<EOH>\n";
    for (int i = 0; i < RECORDS; ++i) {
        const std::string name = "APP_A_LONG_PROGRAM_FIELD_" + std::to_string(i);
        text += "<CALL:4>W1AW<QSO_DATE:8>20240102<" + name + ":1>x<EOR>\n";
    }

    int failed_runs = 0;
    for (long nth = 1;; ++nth) {
        std::string input = text;
        adif::ConversionResult result;
        bool completed = false;
        replaced_new::fail_in = nth;
        try {
            result = adif::convert_stream(std::move(input), "generic", false, std::nullopt,
                                          "TREVANIX", "1.1.0");
            completed = true;
        } catch (const std::bad_alloc&) {
        }
        const bool failed_one = replaced_new::fail_in == 0;
        replaced_new::fail_in = 0;
        if (!failed_one) {
            // The run needed fewer allocations than that: every one of them was tried.
            ASSERT_TRUE(completed);
            EXPECT_EQ(result.report.errors, 0u);
            break;
        }
        EXPECT_FALSE(completed) << "allocation " << nth << " failed, and the run still "
                                << "reported success with " << result.report.records_processed
                                << " records and " << result.report.errors << " errors";
        ++failed_runs;
    }
    EXPECT_GT(failed_runs, RECORDS);
}

}  // namespace
