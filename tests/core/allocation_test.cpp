// The check of values and the fixes allocate nothing for a record that breaks no rule and
// needs no fix: they run for every record of a log. Their own executable, since it replaces
// operator new to count.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "adiflib/adif.h"
#include "replaced_new.h"
#include "test_support.h"

namespace {

using adif_test::Fields;

// Each record goes through check, fix and vote_dates between two readings of the allocation
// counter. The readings must match, and the record must also prove to have no findings and no
// fixes, or the count would describe the wrong path.
TEST(ValueCheckAllocations, NoneForACleanRecord) {
    // Built once, ahead of the loop, so what parsing the header allocates stays out of the count.
    // The second record uses all three definitions: SIZE is M, one of S, M, L; T is 20, within -5
    // to 50; NEXT is the date 20240101.
    const adif::ValueChecker checker(adif::parse_userdefs(
        "<USERDEF1:12:E>SIZE,{S,M,L}<USERDEF2:9:N>T,{-5:50}<USERDEF3:4:D>NEXT<EOH>"));
    const std::vector<Fields> records = {
        // As a logging program writes one.
        {{"CALL", "DL1ABC"},
         {"QSO_DATE", "20230512"},
         {"TIME_ON", "101112"},
         {"TIME_OFF", "102233"},
         {"BAND", "20m"},
         {"FREQ", "14.07412"},
         {"MODE", "FT8"},
         {"RST_SENT", "-12"},
         {"RST_RCVD", "+03"},
         {"NAME", "Jürgen"},
         {"QTH", "München"},
         {"GRIDSQUARE", "JN58td"},
         {"COMMENT", "tnx fer QSO, 73!"},
         {"COUNTRY", "Fed. Rep. of Germany"},
         {"DXCC", "230"},
         {"TX_PWR", "100"},
         {"OPERATOR", "IK2GEN"},
         {"STATION_CALLSIGN", "IK2GEN"},
         {"MY_GRIDSQUARE", "JN45oo"},
         {"APP_GENLOG_QSO_ID", "12345"}},
        // Every kind of value the check looks into, each in its form.
        {{"call", "K1ABC"},
         {"MODE", "SSB"},
         {"SUBMODE", "USB"},
         {"DXCC", "291"},
         {"STATE", "NY"},
         {"MY_DXCC", "1"},
         {"MY_STATE", "ON"},
         {"SWL", "N"},
         {"QSL_RCVD", "Y"},
         {"CONT", "NA"},
         {"CQZ", "5"},
         {"K_INDEX", "3"},
         {"AGE", "42.5"},
         {"LAT", "N045 30.000"},
         {"IOTA", "EU-005"},
         {"SOTA_REF", "G/LD-003"},
         {"POTA_REF", "K-0059,K-4578@US-WY"},
         {"WWFF_REF", "KFF-4655"},
         {"VUCC_GRIDS", "EM98,FM08"},
         {"GRIDSQUARE_EXT", "BQ"},
         {"CREDIT_GRANTED", "DXCC:CARD&LOTW,WAS"},
         {"AWARD_SUBMITTED", "ADIF_CENTURY_BASIC"},
         {"USACA_COUNTIES", "MA,Franklin:MA,Hampshire"},
         {"CNTY_ALT", "NZ_Regions:Auckland/Rodney"},
         {"CONTEST_ID", "CQ-WW-CW"},
         {"BAND_RX", "20m"},
         {"FREQ_RX", "14.2"},
         {"SIZE", "M"},
         {"T", "20"},
         {"NEXT", "20240101"},
         {"NAME_INTL", "Jörg"},
         {"SIG_INFO", ""}},
    };
    std::vector<adif::ValueFinding> findings;
    findings.reserve(1);
    for (const Fields& record : records) {
        // The vector of views takes heap memory itself, so it must be built before the counter is
        // read.
        const std::vector<adif::FieldRef> views = adif_test::field_refs(record);
        // The counter runs on across records and setup, so only its difference over the three
        // calls counts.
        const long before = replaced_new::allocations;
        const adif::RecordCheck result = checker.check(views, 1, findings);
        const adif::RecordFix fix = checker.fix(views, adif::DateOrder::unknown);
        adif::DateOrderVote vote;
        checker.vote_dates(views, vote);
        // Compared before the other expectations, since reporting a failure may itself allocate.
        EXPECT_EQ(replaced_new::allocations, before);
        EXPECT_EQ(result.errors + result.warnings, 0u);
        // Prints the message of each finding, so that a failure shows which rule the record broke.
        for (const adif::ValueFinding& f : findings) ADD_FAILURE() << f.message;
        // Empties the list but keeps its capacity, so the next record starts with the same room
        // and no old findings.
        findings.clear();
        EXPECT_TRUE(fix.fixes.empty() && fix.left.empty());
    }
}

}  // namespace
