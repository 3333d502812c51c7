/*
 * Maps three plain vectors, of strings, integers and reals, onto the fields of Options by
 * position. Each vector has a required head, whose length is checked first, and an optional tail
 * that may stop at any point. The name tables document the positions and supply names for error
 * messages, while unpackOptions() uses literal indexes, so the two must be changed together. Bad
 * input ends in a ZorezaveError that names the option or the vector at fault.
 */
#include "driver/unpack.h"

#include <cmath>

#include "base/error.h"

// The order is the contract with the caller: position k here is chars[k] in unpackOptions(). New
// options go at the end of the optional tables, since an insertion would shift the ones after it.
const std::array<const char*, 9> kCharOptions = {
    "RunName",       "DataType",      "DataFile",         "LocationFile",   "WeightFile",
    "HaploFreqFile", "HaploListFile", "InitialHaploFile", "InitialTreeFile"};
const std::array<const char*, 9> kIntOptions = {
    "Seed",     "ChainLength", "BurnIn",         "Thinning",   "RandomTree",
    "InitialHaplos", "HaploList", "DetailedOutput", "InitialTree"};
const std::array<const char*, 7> kRealOptions = {
    "FocalPoint", "InitialTheta", "MinTheta", "MaxTheta", "InitialRho", "ScaleRho", "ShapeRho"};
// Element 12 names a task other than a run for the entry; a run leaves it
// empty and the sampler does not read it.
const std::array<const char*, 4> kOptionalCharOptions = {"RhoGridFile", "ProgressLabel", "Task",
                                                         "ProgressFile"};
// Heated, SwapEvery and Threads (elements 12 to 14) belong to the coupled
// chains.
const std::array<const char*, 5> kOptionalIntOptions = {"Refresh", "SeedDrawn", "Heated",
                                                        "SwapEvery", "Threads"};
// In the order of kOptionalIntOptions. unpackOptions() does not read this table: a short vector
// leaves the initial values of Options in force, so the two have to agree.
const std::array<int, 5> kOptionalIntDefaults = {-1, 0, 1, 1, 1};
// RegraftSharpness (element 9) is the major update's; 1 keeps its weights
// as they are.
const std::array<const char*, 2> kOptionalRealOptions = {"Temperature", "RegraftSharpness"};
// In the order of kOptionalRealOptions, and like the integer defaults to be kept equal to the
// initial values in Options.
const std::array<double, 2> kOptionalRealDefaults = {0.1, 1};
// At this power a candidate that differs at 1 of 100 compared markers keeps
// 1/20000 of the weight of one that agrees at all: no use in more.
constexpr double kMaxRegraftSharpness = 1000;

namespace {
void checkLength(std::size_t have, std::size_t need, const char* kind) {
    // Longer vectors pass, because optional elements may follow the required ones.
    if (have < need) {
        throw ZorezaveError("The " + std::string(kind) + " option vector has " +
                            std::to_string(have) + " elements; it needs " + std::to_string(need) +
                            ".");
    }
}

void checkFinite(double value, const char* option) {
    if (std::isfinite(value)) return;
    // NaN is tested first: NaN > 0 is false, so it would otherwise be reported as -Inf.
    const char* what = std::isnan(value) ? "NaN" : value > 0 ? "Inf" : "-Inf";
    throw ZorezaveError(std::string("Option ") + option + " is " + what +
                        "; it must be a finite number.");
}
}  // namespace

Options unpackOptions(const std::vector<std::string>& chars, const std::vector<int>& ints,
                      const std::vector<double>& reals) {
    // These come before any indexing, since operator[] on a vector does not check its range.
    checkLength(chars.size(), kCharOptions.size(), "character");
    checkLength(ints.size(), kIntOptions.size(), "integer");
    checkLength(reals.size(), kRealOptions.size(), "numeric");
    Options o;
    o.RunName = chars[0];
    // Only the first character counts, so "genotype" means 'g'.
    if (chars[1].empty() || (chars[1][0] != 'h' && chars[1][0] != 'g'))
        throw ZorezaveError("Option DataType must start with 'h' (haplotypes) or 'g' "
                            "(genotypes), not \"" + chars[1] + "\".");
    o.DataType = chars[1][0];
    o.DataFile = chars[2];
    o.LocationFile = chars[3];
    o.WeightFile = chars[4];
    o.HaploFreqFile = chars[5];
    o.HaploListFile = chars[6];
    o.InitialHaploFile = chars[7];
    o.InitialTreeFile = chars[8];
    // Each optional element has its own length test, which must be one more than the highest index
    // it lets through: 10 elements bring RhoGridFile at index 9 and nothing further.
    if (chars.size() > 9) o.RhoGridFile = chars[9];

    o.Seed = ints[0];
    o.ChainLength = ints[1];
    o.BurnIn = ints[2];
    o.Thinning = ints[3];
    // Any nonzero value counts as true.
    o.RandomTree = ints[4] != 0;
    o.InitialHaplos = ints[5];
    o.HaploList = ints[6];
    o.DetailedOutput = ints[7];
    o.InitialTree = ints[8];
    if (ints.size() > 10) o.SeedDrawn = ints[10] != 0;
    if (ints.size() > 11) o.Heated = ints[11];
    if (ints.size() > 12) o.SwapEvery = ints[12];
    // The test looks at the field rather than the vector, so it also covers the default of a
    // vector that stopped earlier.
    if (o.Heated < 1) throw ZorezaveError("Option Heated must be at least 1.");
    if (ints.size() > 13) o.Threads = ints[13];
    if (o.SwapEvery < 1) throw ZorezaveError("Option SwapEvery must be at least 1.");
    if (o.Threads < 1) throw ZorezaveError("Option Threads must be at least 1.");
    // A chain or burn-in of 0 iterations is accepted, but Thinning, an interval, starts at 1.
    if (o.ChainLength < 0) throw ZorezaveError("Option ChainLength must not be negative.");
    if (o.BurnIn < 0) throw ZorezaveError("Option BurnIn must not be negative.");
    if (o.Thinning < 1) throw ZorezaveError("Option Thinning must be at least 1.");
    if (chars.size() > 10) o.ProgressLabel = chars[10];
    if (chars.size() > 12) o.ProgressFile = chars[12];
    // Refresh sits first in the optional tail, at index 9, although it is read after the later
    // ones.
    if (ints.size() > 9) o.Refresh = ints[9];
    if (o.Refresh < -1) throw ZorezaveError("Option Refresh must be -1, 0 or positive.");

    // Has to run before FocalPoint is converted: casting NaN or an infinite value to int is
    // undefined.
    for (std::size_t k = 0; k < kRealOptions.size(); ++k) checkFinite(reals[k], kRealOptions[k]);
    // The bound is 2^31, which keeps the cast below defined. 2147483647.5 passes and becomes
    // 2147483647; 2147483648 is refused, and so is -2147483648.
    if (std::fabs(reals[0]) >= 2147483648.0)
        throw ZorezaveError("Option FocalPoint is out of the range of positions.");
    o.FocalPoint = static_cast<int>(reals[0]);  // truncates toward zero
    o.InitialTheta = reals[1];
    o.MinTheta = reals[2];
    o.MaxTheta = reals[3];
    o.InitialRho = reals[4];
    o.ScaleRho = reals[5];
    o.ShapeRho = reals[6];
    // The seven required values fill indexes 0 to 6, so an eighth element is Temperature and a
    // ninth RegraftSharpness. The loop above covers only the required ones, hence the separate
    // finite checks.
    if (reals.size() > 7) {
        checkFinite(reals[7], kOptionalRealOptions[0]);
        if (reals[7] < 0) throw ZorezaveError("Option Temperature must not be negative.");
        o.Temperature = reals[7];
    }
    if (reals.size() > 8) {
        checkFinite(reals[8], kOptionalRealOptions[1]);
        // Both ends are allowed, so 0 and 1000 pass.
        if (reals[8] < 0 || reals[8] > kMaxRegraftSharpness)
            throw ZorezaveError("Option RegraftSharpness must be between 0 and 1000.");
        o.RegraftSharpness = reals[8];
    }
    return o;
}
