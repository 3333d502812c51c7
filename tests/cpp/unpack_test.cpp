/*
 * Checks how unpackOptions turns three plain vectors (text, integer, real) into an Options record,
 * where an element's place alone decides which option it sets. Most tests start from a Vectors
 * fixture holding just the required elements, append or change a few, convert, and compare fields.
 * The OptionTable tests instead walk kOptionTable and start from defaultOptionVectors, so they
 * also cover a newly added row without being edited. The last test spoils one element at a time
 * and expects the exact message of the error raised.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/unpack.h"
#include "helpers.h"

namespace {

// The shortest input that is accepted: 9 texts, 9 integers and 7 reals. Tests reach the optional
// elements by appending, so adding an element here would shift the appended values to other
// options.
struct Vectors {
    std::vector<std::string> chars = {"run", "h", "d", "l", "w", "f", "hl", "ih", "it"};
    std::vector<int> ints = {-5, 2500, 100, 10, 1, 0, 1, 1, 0};
    std::vector<double> reals = {12, 1, 0.1, 10, 0.5, 0.2, 2};
    // Converts afresh on each call, so a test can unpack, change a vector and unpack again to
    // compare before and after.
    Options unpack() const { return unpackOptions(chars, ints, reals); }
};

TEST(UnpackOptions, ReadsEveryPosition) {
    const Options o = Vectors().unpack();
    EXPECT_EQ(o.RunName, "run");
    // The data type goes in as the string "h" but is kept as a single char.
    EXPECT_EQ(o.DataType, 'h');
    EXPECT_EQ(o.DataFile, "d");
    EXPECT_EQ(o.LocationFile, "l");
    EXPECT_EQ(o.WeightFile, "w");
    EXPECT_EQ(o.HaploFreqFile, "f");
    EXPECT_EQ(o.HaploListFile, "hl");
    EXPECT_EQ(o.InitialHaploFile, "ih");
    EXPECT_EQ(o.InitialTreeFile, "it");
    EXPECT_EQ(o.Seed, -5);
    EXPECT_EQ(o.ChainLength, 2500);
    EXPECT_EQ(o.BurnIn, 100);
    EXPECT_EQ(o.Thinning, 10);
    EXPECT_TRUE(o.RandomTree);
    EXPECT_EQ(o.HaploList, 1);
    EXPECT_EQ(o.DetailedOutput, 1);
    EXPECT_EQ(o.FocalPoint, 12);
    EXPECT_EQ(o.InitialTheta, 1);
    // Exact comparison is fine for 0.1 here: the same literal goes in and comes out as a double
    // with no arithmetic between.
    EXPECT_EQ(o.MinTheta, 0.1);
    EXPECT_EQ(o.MaxTheta, 10);
    EXPECT_EQ(o.InitialRho, 0.5);
    EXPECT_EQ(o.ScaleRho, 0.2);
    EXPECT_EQ(o.ShapeRho, 2);
}

TEST(UnpackOptions, SeedDrawnIsAnOptionalEleventhInteger) {
    struct Case {
        std::vector<int> extra;  // after the nine required integers
        bool drawn;
    };
    // Appended values land at indexes 9 and 10. The first is Refresh, whose -1 is only there to
    // reach the next place, so {-1, 1} is the shortest tail that can set SeedDrawn. An absent
    // element and an explicit 0 must both give false.
    const Case cases[] = {{{}, false}, {{-1}, false}, {{-1, 0}, false}, {{-1, 1}, true}};
    for (const Case& c : cases) {
        Vectors v;
        v.ints.insert(v.ints.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(v.unpack().SeedDrawn, c.drawn) << c.extra.size() << " extra";
    }
}

// The rho grid file is an optional tenth character element: nine elements
// leave it empty, a tenth sets it and moves nothing else.
TEST(UnpackOptions, TakesTheRhoGridFileFromAnOptionalTenthElement) {
    Vectors v;
    EXPECT_EQ(v.unpack().RhoGridFile, "");
    v.chars.push_back("grid.txt");
    const Options o = v.unpack();
    EXPECT_EQ(o.RhoGridFile, "grid.txt");
    // The last required text still reads back, so the longer vector did not shift its neighbour.
    EXPECT_EQ(o.InitialTreeFile, "it");
    // Table positions count from 0, so the tenth element has position 9.
    EXPECT_EQ(findOption("RhoGridFile")->position, 9);
}

// The coupled chains' options follow the other optional ones: integers 12
// (Heated) and 13 (SwapEvery), real 8 (Temperature); shorter vectors leave
// a plain chain.
TEST(UnpackOptions, TakesTheHeatedCopiesFromOptionalElements) {
    Vectors v;
    Options o = v.unpack();
    EXPECT_EQ(o.Heated, 1);
    EXPECT_EQ(o.SwapEvery, 1);
    EXPECT_EQ(o.Temperature, 0.1);
    // Fills integers 10 to 13 in one go: Refresh -1, SeedDrawn 1, Heated 4, SwapEvery 10. The
    // first two have to be given because an optional element can only be reached through those
    // before it.
    v.ints.insert(v.ints.end(), {-1, 1, 4, 10});
    v.reals.push_back(0.25);
    o = v.unpack();
    EXPECT_EQ(o.Heated, 4);
    EXPECT_EQ(o.SwapEvery, 10);
    EXPECT_EQ(o.Temperature, 0.25);
    EXPECT_TRUE(o.SeedDrawn);
    // Element 7 sits directly before the appended temperature, so a shift by one place would show
    // here.
    EXPECT_EQ(o.ShapeRho, v.reals[6]);
}

// The major update's sharpness is real element 9, after the temperature; 1
// (its weights as they are) when absent.
TEST(UnpackOptions, TakesTheRegraftSharpnessFromTheNinthRealElement) {
    Vectors v;
    EXPECT_EQ(v.unpack().RegraftSharpness, 1);
    // This value belongs to Temperature at index 7, so the sharpness must still be its default of
    // 1; only the second push reaches index 8.
    v.reals.push_back(0.25);
    EXPECT_EQ(v.unpack().RegraftSharpness, 1);
    v.reals.push_back(12.5);
    const Options o = v.unpack();
    EXPECT_EQ(o.RegraftSharpness, 12.5);
    EXPECT_EQ(o.Temperature, 0.25);
    EXPECT_EQ(findOption("RegraftSharpness")->position, 8);
}

TEST(UnpackOptions, TakesTheFirstCharacterOfTheDataType) {
    Vectors v;
    // A negative focal point is a valid position; only fractional, non-finite or out-of-range
    // values are refused.
    v.reals[0] = -3;
    v.chars[1] = "genotype";
    const Options o = v.unpack();
    EXPECT_EQ(o.FocalPoint, -3);
    EXPECT_EQ(o.DataType, 'g');
}

// Each kind's positions run 0, 1, ... in the table's order, required ones
// first, so that no two options share an element and none is skipped.
TEST(OptionTable, PositionsRunWithoutGapsRequiredFirst) {
    // Positions are numbered separately for each kind, so the table is scanned once per kind with
    // a fresh counter, and rows of different kinds may be interleaved in it.
    for (OptionKind kind : {OptionKind::text, OptionKind::integer, OptionKind::real}) {
        int next = 0;
        bool optionalSeen = false;
        for (const OptionRow& row : kOptionTable) {
            if (row.kind != kind) continue;
            EXPECT_EQ(row.position, next++) << row.name;
            if (row.required) EXPECT_FALSE(optionalSeen) << row.name << " follows an optional option";
            optionalSeen = optionalSeen || !row.required;
        }
        // After the scan, next equals the number of rows of this kind, which ties optionCount to
        // the table itself.
        EXPECT_EQ(static_cast<std::size_t>(next), optionCount(kind));
    }
    // These counts match the sizes in Vectors and the numbers in the "it needs" messages below;
    // making an option required or optional changes all three places.
    EXPECT_EQ(requiredOptionCount(OptionKind::text), 9u);
    EXPECT_EQ(requiredOptionCount(OptionKind::integer), 9u);
    EXPECT_EQ(requiredOptionCount(OptionKind::real), 7u);
}

// The table's defaults are the record's: vectors of defaults, and vectors
// cut to the required elements, both give Options{} in every field.
TEST(OptionTable, DefaultsAreTheRecordsDefaults) {
    const Options plain;
    OptionVectors full = defaultOptionVectors();
    OptionVectors cut = full;
    // Cutting to the required count works because required positions come first, as the test above
    // checks; what is dropped is exactly the optional tail.
    cut.chars.resize(requiredOptionCount(OptionKind::text));
    cut.ints.resize(requiredOptionCount(OptionKind::integer));
    cut.reals.resize(requiredOptionCount(OptionKind::real));
    for (const OptionVectors* v : {&full, &cut}) {
        const Options o = unpackOptions(v->chars, v->ints, v->reals);
        for (const OptionRow& row : kOptionTable) {
            // Text and number are both compared for each row, so the loop need not branch on the
            // option's kind.
            EXPECT_EQ(optionFieldValue(o, row).text, optionFieldValue(plain, row).text) << row.name;
            EXPECT_EQ(optionFieldValue(o, row).number, optionFieldValue(plain, row).number) << row.name;
        }
    }
}

// A value put at an option's position reaches its field and no other.
TEST(OptionTable, EachPositionFillsItsOwnField) {
    for (const OptionRow& row : kOptionTable) {
        // A row holding monostate has no field in the record, so there is nothing to read back
        // after setting it.
        if (std::holds_alternative<std::monostate>(row.field)) continue;
        OptionVectors v = defaultOptionVectors();
        const auto at = static_cast<std::size_t>(row.position);
        OptionValue given;
        if (row.kind == OptionKind::text) {
            // The text is built from the row's name, such as "xRunName", so a value that lands in
            // the wrong field is recognisable. DataType needs "g" because only h or g is accepted
            // as its first letter.
            given.text = std::string(row.name) == "DataType" ? "g" : std::string("x") + row.name;
            v.chars[at] = given.text;
        } else {
            // 1 for the flags, which read any other value as 1 too.
            given.number = std::string(row.name) == "RandomTree" || std::string(row.name) == "SeedDrawn"
                               ? 1 : 7;
            // The 7 has to pass the range checks of every numeric option it is given to: it is a
            // whole number, at least 1, and below the sharpness limit of 1000. A new option with a
            // narrower range needs its own value here.
            if (row.kind == OptionKind::integer) v.ints[at] = static_cast<int>(given.number);
            else v.reals[at] = given.number;
        }
        const Options o = unpackOptions(v.chars, v.ints, v.reals);
        const Options plain;
        for (const OptionRow& other : kOptionTable) {
            const OptionValue got = optionFieldValue(o, other);
            // Rows are compared by address, which identifies them because both loops take
            // references into the same table. Just the row being set expects the given value; the
            // others expect their defaults.
            const OptionValue want = &other == &row ? given : optionFieldValue(plain, other);
            EXPECT_EQ(got.text, want.text) << other.name << " after setting " << row.name;
            EXPECT_EQ(got.number, want.number) << other.name << " after setting " << row.name;
        }
    }
}

TEST(UnpackOptions, OptionalElementsKeepTheirDefaultsWhenAbsent) {
    const Options plain = Vectors().unpack();
    EXPECT_EQ(plain.Refresh, -1);
    EXPECT_EQ(plain.ProgressLabel, "");
    EXPECT_EQ(plain.ProgressFile, "");

    Vectors v;
    // These are text elements 10 to 13. The label is the eleventh and the progress file the
    // thirteenth, so the twelfth must be present to hold its place.
    v.chars.insert(v.chars.end(), {"grid.txt", "Chain 2", "", "progress.txt"});
    v.ints.push_back(500);
    const Options o = v.unpack();
    EXPECT_EQ(o.ProgressLabel, "Chain 2");
    EXPECT_EQ(o.ProgressFile, "progress.txt");
    EXPECT_EQ(o.Refresh, 500);
    // Only the first optional element given: the later ones stay unset.
    Vectors w;
    w.chars.push_back("grid.txt");
    EXPECT_EQ(w.unpack().ProgressLabel, "");
}

TEST(UnpackOptions, RejectsBadVectors) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*spoil)(Vectors&);
        std::string error;
    };
    // Cases for optional elements first append valid values for the places before them: {-1, 0, 2,
    // 0} passes Refresh, SeedDrawn and Heated, so the final 0 is what SwapEvery refuses. NaN has
    // its own cases because comparing it with a bound is false, so a test like "less than 0" would
    // let it through. Infinite sharpness must be reported as not finite rather than as outside 0
    // to 1000, which fixes the order of those two checks.
    const std::vector<Case> cases = {
        {"short chars", [](Vectors& v) { v.chars.resize(1); },
         "The character option vector has 1 elements; it needs 9."},
        {"short ints", [](Vectors& v) { v.ints.resize(8); },
         "The integer option vector has 8 elements; it needs 9."},
        {"short reals", [](Vectors& v) { v.reals.clear(); },
         "The numeric option vector has 0 elements; it needs 7."},
        {"empty type", [](Vectors& v) { v.chars[1] = ""; },
         "Option DataType must start with 'h' (haplotypes) or 'g' (genotypes), not \"\"."},
        {"other type", [](Vectors& v) { v.chars[1] = "x"; },
         "Option DataType must start with 'h' (haplotypes) or 'g' (genotypes), not \"x\"."},
        {"thinning 0", [](Vectors& v) { v.ints[3] = 0; }, "Option Thinning must be at least 1."},
        {"negative chain", [](Vectors& v) { v.ints[1] = -1; },
         "Option ChainLength must not be negative."},
        {"negative burn-in", [](Vectors& v) { v.ints[2] = -1; },
         "Option BurnIn must not be negative."},
        {"infinite theta", [](Vectors& v) { v.reals[1] = std::numeric_limits<double>::infinity(); },
         "Option InitialTheta is Inf; it must be a finite number."},
        {"minus infinite rho", [](Vectors& v) { v.reals[4] = -std::numeric_limits<double>::infinity(); },
         "Option InitialRho is -Inf; it must be a finite number."},
        {"NaN shape", [](Vectors& v) { v.reals[6] = std::numeric_limits<double>::quiet_NaN(); },
         "Option ShapeRho is NaN; it must be a finite number."},
        {"huge focal point", [](Vectors& v) { v.reals[0] = 1e12; },
         "Option FocalPoint is out of the range of positions."},
        {"fractional focal point", [](Vectors& v) { v.reals[0] = 5000.5; },
         "Option FocalPoint is 5000.5; positions are whole numbers."},
        {"refresh below -1", [](Vectors& v) { v.ints.push_back(-2); },
         "Option Refresh must be -1, 0 or positive."},
        {"no heated copy", [](Vectors& v) { v.ints.insert(v.ints.end(), {-1, 0, 0}); },
         "Option Heated must be at least 1."},
        {"swap never", [](Vectors& v) { v.ints.insert(v.ints.end(), {-1, 0, 2, 0}); },
         "Option SwapEvery must be at least 1."},
        {"negative temperature", [](Vectors& v) { v.reals.push_back(-0.5); },
         "Option Temperature must not be negative."},
        {"NaN temperature",
         [](Vectors& v) { v.reals.push_back(std::numeric_limits<double>::quiet_NaN()); },
         "Option Temperature is NaN; it must be a finite number."},
        {"negative sharpness", [](Vectors& v) { v.reals.insert(v.reals.end(), {0.1, -1}); },
         "Option RegraftSharpness must be between 0 and 1000."},
        {"sharpness past 1000", [](Vectors& v) { v.reals.insert(v.reals.end(), {0.1, 1000.5}); },
         "Option RegraftSharpness must be between 0 and 1000."},
        {"infinite sharpness",
         [](Vectors& v) {
             v.reals.insert(v.reals.end(), {0.1, std::numeric_limits<double>::infinity()});
         },
         "Option RegraftSharpness is Inf; it must be a finite number."},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case keeps one spoiled element from hiding the next case's error.
        Vectors v;
        c.spoil(v);
        expectError([&] { v.unpack(); }, c.error, c.name);
    }
}

}  // namespace
