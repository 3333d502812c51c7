/*
 * Turns three positional vectors into a checked Options by walking one table of rows. The
 * unpacking first makes sure that the vectors are long enough, then takes the rows in turn: fetch
 * the element or its default, check it, and only then store it through the row's member pointer.
 * Counts, names and default vectors come from the same rows, so a changed row changes them
 * together. Within a kind the positions must run from 0 without gaps, the required ones first,
 * since sizes are found by counting rows and not by looking at positions.
 */
#include "driver/unpack.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "base/error.h"

namespace {
// At this power a candidate that differs at 1 of 100 compared markers keeps
// 1/20000 of the weight of one that agrees at all: no use in more.
constexpr double kMaxRegraftSharpness = 1000;

// Taking the name from the row lets one check serve several options: checkAtLeastOne guards
// Thinning and Threads alike, and each message still names the right one.
[[noreturn]] void refuse(const OptionRow& row, const std::string& rest) {
    throw ZorezaveError(std::string("Option ") + row.name + " " + rest);
}

// Only the first character counts, so "genotype" means 'g'.
void checkDataType(const OptionRow& row, const OptionValue& v) {
    // The test for empty text has to come first, as there is no character to compare otherwise.
    // store() later takes text[0] for a char field without looking, so it relies on this refusal.
    if (v.text.empty() || (v.text[0] != 'h' && v.text[0] != 'g'))
        refuse(row, "must start with 'h' (haplotypes) or 'g' (genotypes), not \"" + v.text + "\".");
}

void checkAtLeastOne(const OptionRow& row, const OptionValue& v) {
    if (v.number < 1) refuse(row, "must be at least 1.");
}

void checkNotNegative(const OptionRow& row, const OptionValue& v) {
    if (v.number < 0) refuse(row, "must not be negative.");
}

void checkRefresh(const OptionRow& row, const OptionValue& v) {
    // Refresh is an integer option, so refusing what lies below -1 leaves just -1, 0 and the
    // positive numbers.
    if (v.number < -1) refuse(row, "must be -1, 0 or positive.");
}

// Positions are whole base pairs, as R's check of focal_point demands; a
// fraction would silently run another focal point.
void checkFocalPoint(const OptionRow& row, const OptionValue& v) {
    // The bound is 2 to the power 31, on the magnitude: 2147483647 passes, 2147483648 and
    // -2147483648 do not. The default -1 must pass too, since defaults go through the checks like
    // given values.
    if (std::fabs(v.number) >= 2147483648.0) refuse(row, "is out of the range of positions.");
    if (v.number != std::trunc(v.number)) {
        char text[40];
        // Seventeen significant digits tell any double from its neighbours, so a value a hair off
        // a whole number is not printed as that whole number. Sign, digits, point and exponent fit
        // well within 40 characters.
        std::snprintf(text, sizeof text, "%.17g", v.number);
        refuse(row, std::string("is ") + text + "; positions are whole numbers.");
    }
}

void checkRegraftSharpness(const OptionRow& row, const OptionValue& v) {
    // NaN would slip through both comparisons; unpackOptions runs checkFinite on real options
    // before this check, so it never gets here.
    if (v.number < 0 || v.number > kMaxRegraftSharpness)
        refuse(row, "must be between 0 and 1000.");
}

void checkFinite(const OptionRow& row, const OptionValue& v) {
    if (std::isfinite(v.number)) return;
    // NaN has to be asked for first: it compares false with 0 and would otherwise be reported as
    // "-Inf".
    const char* what = std::isnan(v.number) ? "NaN" : v.number > 0 ? "Inf" : "-Inf";
    refuse(row, std::string("is ") + what + "; it must be a finite number.");
}

constexpr OptionKind T = OptionKind::text, I = OptionKind::integer, R = OptionKind::real;
}  // namespace

// Numeric theta/rho options hold -1 for "not given". Task (character 11)
// names a job other than a run for the entry; a run leaves it empty.
const std::vector<OptionRow> kOptionTable = {
    {"RunName", T, 0, true, "", 0, nullptr, &Options::RunName},
    {"DataType", T, 1, true, "h", 0, checkDataType, &Options::DataType},
    {"DataFile", T, 2, true, "", 0, nullptr, &Options::DataFile},
    {"LocationFile", T, 3, true, "", 0, nullptr, &Options::LocationFile},
    {"WeightFile", T, 4, true, "", 0, nullptr, &Options::WeightFile},
    {"HaploFreqFile", T, 5, true, "", 0, nullptr, &Options::HaploFreqFile},
    {"HaploListFile", T, 6, true, "", 0, nullptr, &Options::HaploListFile},
    {"InitialHaploFile", T, 7, true, "", 0, nullptr, &Options::InitialHaploFile},
    {"InitialTreeFile", T, 8, true, "", 0, nullptr, &Options::InitialTreeFile},
    {"RhoGridFile", T, 9, false, "", 0, nullptr, &Options::RhoGridFile},
    {"ProgressLabel", T, 10, false, "", 0, nullptr, &Options::ProgressLabel},
    {"Task", T, 11, false, "", 0, nullptr, std::monostate{}},
    {"ProgressFile", T, 12, false, "", 0, nullptr, &Options::ProgressFile},

    {"Seed", I, 0, true, "", 0, nullptr, &Options::Seed},
    {"ChainLength", I, 1, true, "", 1000, checkNotNegative, &Options::ChainLength},
    {"BurnIn", I, 2, true, "", 100, checkNotNegative, &Options::BurnIn},
    {"Thinning", I, 3, true, "", 1, checkAtLeastOne, &Options::Thinning},
    {"RandomTree", I, 4, true, "", 0, nullptr, &Options::RandomTree},
    {"InitialHaplos", I, 5, true, "", 0, nullptr, &Options::InitialHaplos},
    {"HaploList", I, 6, true, "", 0, nullptr, &Options::HaploList},
    {"DetailedOutput", I, 7, true, "", 0, nullptr, &Options::DetailedOutput},
    {"InitialTree", I, 8, true, "", 0, nullptr, &Options::InitialTree},
    {"Refresh", I, 9, false, "", -1, checkRefresh, &Options::Refresh},
    {"SeedDrawn", I, 10, false, "", 0, nullptr, &Options::SeedDrawn},
    // The coupled chains: copies in all, iterations between swaps, threads.
    {"Heated", I, 11, false, "", 1, checkAtLeastOne, &Options::Heated},
    {"SwapEvery", I, 12, false, "", 1, checkAtLeastOne, &Options::SwapEvery},
    {"Threads", I, 13, false, "", 1, checkAtLeastOne, &Options::Threads},

    {"FocalPoint", R, 0, true, "", -1, checkFocalPoint, &Options::FocalPoint},
    {"InitialTheta", R, 1, true, "", -1, nullptr, &Options::InitialTheta},
    {"MinTheta", R, 2, true, "", -1, nullptr, &Options::MinTheta},
    {"MaxTheta", R, 3, true, "", -1, nullptr, &Options::MaxTheta},
    {"InitialRho", R, 4, true, "", -1, nullptr, &Options::InitialRho},
    {"ScaleRho", R, 5, true, "", -1, nullptr, &Options::ScaleRho},
    {"ShapeRho", R, 6, true, "", -1, nullptr, &Options::ShapeRho},
    {"Temperature", R, 7, false, "", 0.1, checkNotNegative, &Options::Temperature},
    // The major update's; 1 keeps its weights as they are.
    {"RegraftSharpness", R, 8, false, "", 1, checkRegraftSharpness, &Options::RegraftSharpness},
};

const OptionRow* findOption(const std::string& name) {
    // The comparison is of the characters, not of pointers, and is case-sensitive. The result
    // points into the constant table, so the caller must not free it.
    for (const OptionRow& row : kOptionTable)
        if (name == row.name) return &row;
    return nullptr;
}

std::size_t optionCount(OptionKind kind) {
    std::size_t n = 0;
    // The comparison adds 1 for a matching row and 0 for another. For text this gives 13, so the
    // last valid position is 12.
    for (const OptionRow& row : kOptionTable) n += row.kind == kind;
    return n;
}

std::size_t requiredOptionCount(OptionKind kind) {
    std::size_t n = 0;
    // Text gives 9 here against 13 in all: RhoGridFile, ProgressLabel, Task and ProgressFile may
    // be left off the end.
    for (const OptionRow& row : kOptionTable) n += row.kind == kind && row.required;
    return n;
}

std::string optionName(OptionKind kind, std::size_t position) {
    for (const OptionRow& row : kOptionTable)
        if (row.kind == kind && static_cast<std::size_t>(row.position) == position) return row.name;
    return "at position " + std::to_string(position);
}

OptionVectors defaultOptionVectors() {
    OptionVectors v;
    // Each vector gets its full size before any default is written, because the loop below writes
    // by position; the order of the rows in the table therefore does not matter.
    v.chars.resize(optionCount(OptionKind::text));
    v.ints.resize(optionCount(OptionKind::integer));
    v.reals.resize(optionCount(OptionKind::real));
    for (const OptionRow& row : kOptionTable) {
        const auto at = static_cast<std::size_t>(row.position);
        if (row.kind == OptionKind::text) v.chars[at] = row.textDefault;
        else if (row.kind == OptionKind::integer) v.ints[at] = static_cast<int>(row.numberDefault);
        else v.reals[at] = row.numberDefault;
    }
    return v;
}

OptionValue optionFieldValue(const Options& o, const OptionRow& row) {
    OptionValue v;
    std::visit(
        [&](auto field) {
            using F = decltype(field);
            // The branches are chosen at compile time since the field types do not convert alike.
            // A char becomes a text of one character and a bool becomes 0 or 1. Task, with no
            // field, matches no branch and yields empty text and 0.
            if constexpr (std::is_same_v<F, std::string Options::*>) v.text = o.*field;
            else if constexpr (std::is_same_v<F, char Options::*>) v.text = std::string(1, o.*field);
            else if constexpr (!std::is_same_v<F, std::monostate>)
                v.number = static_cast<double>(o.*field);
        },
        row.field);
    return v;
}

namespace {
void store(Options& o, const OptionRow& row, const OptionValue& v) {
    std::visit(
        [&](auto field) {
            using F = decltype(field);
            // The reverse of optionFieldValue. Any nonzero number sets a bool, and integers, held
            // as doubles on the way, are cast back. An option without a field matches no branch,
            // so its value is dropped here.
            if constexpr (std::is_same_v<F, std::string Options::*>) o.*field = v.text;
            else if constexpr (std::is_same_v<F, char Options::*>) o.*field = v.text[0];
            else if constexpr (std::is_same_v<F, bool Options::*>) o.*field = v.number != 0;
            else if constexpr (std::is_same_v<F, int Options::*>)
                o.*field = static_cast<int>(v.number);
            else if constexpr (std::is_same_v<F, std::int64_t Options::*>)
                o.*field = static_cast<std::int64_t>(v.number);
            else if constexpr (std::is_same_v<F, double Options::*>) o.*field = v.number;
        },
        row.field);
}

void checkLength(std::size_t have, OptionKind kind, const char* name) {
    const std::size_t need = requiredOptionCount(kind);
    // Only a shortfall is refused; elements past the table's last position are never read. Six
    // numeric elements, for example, throw "The numeric option vector has 6 elements; it needs 7."
    if (have < need) {
        throw ZorezaveError("The " + std::string(name) + " option vector has " +
                            std::to_string(have) + " elements; it needs " + std::to_string(need) +
                            ".");
    }
}
}  // namespace

Options unpackOptions(const std::vector<std::string>& chars, const std::vector<int>& ints,
                      const std::vector<double>& reals) {
    // Lengths come before the loop: a missing required element would otherwise quietly take its
    // default there.
    checkLength(chars.size(), OptionKind::text, "character");
    checkLength(ints.size(), OptionKind::integer, "integer");
    checkLength(reals.size(), OptionKind::real, "numeric");
    Options o;
    for (const OptionRow& row : kOptionTable) {
        const auto at = static_cast<std::size_t>(row.position);
        OptionValue v;
        if (row.kind == OptionKind::text) {
            v.text = at < chars.size() ? chars[at] : row.textDefault;
        } else if (row.kind == OptionKind::integer) {
            // Both arms become a double, which holds any int exactly. With 10 integers given,
            // Refresh at position 9 is read and SeedDrawn at 10 takes its default.
            v.number = at < ints.size() ? ints[at] : row.numberDefault;
        } else {
            v.number = at < reals.size() ? reals[at] : row.numberDefault;
            // This runs ahead of the row's own check, whose comparisons NaN would pass: neither
            // NaN < 0 nor NaN > 1000 holds.
            checkFinite(row, v);
        }
        // The check must precede store(), which converts without testing. The first refusal
        // throws, so the caller gets no partly filled Options.
        if (row.check) row.check(row, v);
        store(o, row, v);
    }
    return o;
}
