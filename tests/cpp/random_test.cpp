/*
 * Checks the run's random draws against independently held GSL generators: the value returned, the
 * text printed and how far the stream moves. The tests share the global generator rng, which
 * exists only while a SeededRng or RngSession is alive, so one of these comes before a clone or a
 * draw. Stream position is tested by comparing the next raw output of rng with that of a reference
 * advanced by hand. That comparison consumes a number from both, so it comes last in its scope.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <gsl/gsl_errno.h>

#include "base/error.h"
#include "helpers.h"
#include "random/rng.h"

namespace {

// u of the next draw, without consuming it from the run's stream.
double peekUniform() {
    // The clone copies the whole generator state, so u is what the caller's next draw will see,
    // provided nothing draws in between. It is a separate allocation and has to be freed here.
    gsl_rng* clone = gsl_rng_clone(rng);
    const double u = gsl_rng_uniform(clone);
    gsl_rng_free(clone);
    return u;
}

TEST(SamplePMF, ToleranceAndEmptyCases) {
    struct Case {
        std::vector<double> p;
        std::string message;  // empty: samples normally
    };
    // The second and fourth cases bracket the tolerance: a total 5e-9 above 1 still samples, one
    // 2e-8 above it is refused.
    const std::vector<Case> cases = {
        {{0.5, 0.5}, ""},
        {{0.5, 0.5 + 5e-9}, ""},
        {{0.3, 0.3}, "ERROR: PMF does not sum to 1\n"},
        {{0.5, 0.5 + 2e-8}, "ERROR: PMF does not sum to 1\n"},
        {{}, "ERROR: The vector of probabilities to sample from is empty\n"},
        // A NaN total passes the tolerance test; no running sum holds u.
        {{std::numeric_limits<double>::quiet_NaN(), 1.0}, "ERROR: Problem in sampling the PMF\n"},
    };
    SeededRng seeded(7);
    for (const Case& c : cases) {
        CaptureConsole console;
        const int k = samplePMF(c.p);
        EXPECT_EQ(console.text(), c.message);
        if (c.message.empty())
            EXPECT_TRUE(k == 0 || k == 1);
        else
            EXPECT_EQ(k, -1);
    }
}

TEST(SamplePMF, ChoosesSmallestRunningSumNotBelowU) {
    SeededRng seeded(11);
    const std::vector<double> p = {0.1, 0.0, 0.2, 0.7};
    for (int draw = 0; draw < 200; ++draw) {
        const double u = peekUniform();
        // The running sums are 0.1, 0.1, 0.3 and 1, so u = 0.25 gives 2 and u = 0.6 gives 3. Index
        // 1 has probability zero and can't be chosen, because index 0 already reaches the same
        // sum.
        const int expected = u <= 0.1 ? 0 : u <= 0.3 ? 2 : 3;
        EXPECT_EQ(samplePMF(p), expected) << "u = " << u;
    }
}

// The forms that take unnormalised weights with their sum, or two
// probabilities with their running sums, must draw, return and report
// exactly as samplePMF over the normalised vector, on fixed seeds.
TEST(SamplePMF, WeightsAndRunningSumsFormsAreSamplePMF) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::vector<double>> cases = {
        {1.0},
        {0.3, 0.7},
        {0.0, 2.0},
        {2.0, 0.0},
        {0.25, 0.25, 0.5, 1e-300, 3.0},
        {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8},
        {0.3, 0.3},   // with sum 1: does not sum to 1
        {nan, 1.0},   // no running sum holds u
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const std::vector<double>& w = cases[c];
        // The tolerance cases are given a sum of 1, which leaves them as they are.
        const bool asGiven = c + 2 >= cases.size();
        double sum = 0;
        for (double x : w) sum += x;
        // Dividing {0.3, 0.3} by its true sum would give {0.5, 0.5}, and the error path would not
        // be reached.
        if (asGiven) sum = 1;
        std::vector<double> p = w;
        for (double& x : p) x /= sum;
        // These are running sums of the normalised p, not of w: {0.0, 2.0} gives 0 and 1, {2.0,
        // 0.0} gives 1 and 1.
        double sums[2] = {0, 0};
        if (p.size() == 2) {
            sums[0] += p[0];
            sums[1] = sums[0];
            sums[1] += p[1];
        }
        for (unsigned long seed = 1; seed <= 40; ++seed) {
            SCOPED_TRACE("case " + std::to_string(c) + ", seed " + std::to_string(seed));
            int expected;
            std::string expectedText;
            {
                // Each form runs in its own scope, so this seeding and capture end before the next
                // form starts from the same seed.
                SeededRng seeded(seed);
                CaptureConsole console;
                expected = samplePMF(p);
                expectedText = console.text();
            }
            {
                SeededRng seeded(seed);
                CaptureConsole console;
                EXPECT_EQ(samplePMF(w.data(), w.size(), sum), expected);
                EXPECT_EQ(console.text(), expectedText);
                gsl_rng* reference = gsl_rng_alloc(gsl_rng_mt19937);
                gsl_rng_set(reference, seed);
                gsl_rng_uniform(reference);
                EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));  // one draw
                gsl_rng_free(reference);
            }
            if (p.size() == 2) {
                SeededRng seeded(seed);
                CaptureConsole console;
                EXPECT_EQ(samplePMF(sums[0], sums[1]), expected);
                EXPECT_EQ(console.text(), expectedText);
            }
        }
    }
}

TEST(SamplePMF, ConsumesOneDrawEvenWhenItFails) {
    SeededRng seeded(3);
    CaptureConsole console;
    // Cloned before the failing calls, so that two uniforms bring it level with rng: one for the
    // empty vector, one for the bad total.
    gsl_rng* reference = gsl_rng_clone(rng);
    samplePMF({});
    samplePMF({0.2});
    gsl_rng_uniform(reference);
    gsl_rng_uniform(reference);
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

TEST(DiscreteUniform, SingleValueRangeStillConsumesADraw) {
    SeededRng seeded(9);
    gsl_rng* reference = gsl_rng_clone(rng);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(generateDiscreteUnif(3, 3), 3);
    // With a range of 1 the result is always 0, yet the generator still advances. A shortcut
    // returning 3 without drawing would shift all later numbers of a run.
    for (int k = 0; k < 5; ++k) gsl_rng_uniform_int(reference, 1);
    EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
    gsl_rng_free(reference);
}

TEST(DiscreteUniform, BadArgumentsAreErrorsNotAborts) {
    SeededRng seeded(9);
    EXPECT_THROW(generateDiscreteUnif(4, 3), ZorezaveError);
    EXPECT_THROW(generateExp(0.0), ZorezaveError);
    // NaN compares false with everything, so a guard written as value <= 0 would let it through.
    EXPECT_THROW(generateExp(std::numeric_limits<double>::quiet_NaN()), ZorezaveError);
}

TEST(Draws, MatchGslRoutines) {
    SeededRng seeded(21);
    gsl_rng* reference = gsl_rng_clone(rng);
    const double u = gsl_rng_uniform(reference);
    // The first draw interpolates between the bounds: u = 0.25 would give 2 * 0.75 + 6 * 0.25 = 3.
    // The reference must draw in the same order as the calls under test.
    EXPECT_DOUBLE_EQ(generateUnif(2.0, 6.0), 2.0 * (1 - u) + 6.0 * u);
    const double v = gsl_rng_uniform(reference);
    EXPECT_DOUBLE_EQ(generateStdUnif(), v);
    gsl_rng_free(reference);
}

TEST(Seeding, PrintsSeedLinesAndSeedsLow32Bits) {
    struct Case {
        long long seed;
        bool drawn;  // by the caller, at random
        std::string text;
        unsigned long gslSeed;
    };
    // Seed -5 is printed as an unsigned 64-bit number, 2^64 - 5, while the generator gets its low
    // 32 bits, 2^32 - 5 = 4294967291.
    const std::vector<Case> cases = {
        {42, false, "Using user-provided seed for RNG\nRNG Seed: 42\n\n", 42},
        {-5, false, "Using user-provided seed for RNG\nRNG Seed: 18446744073709551611\n\n",
         4294967291UL},
        {42, true, "Using randomly drawn seed for RNG\nRNG Seed: 42\n\n", 42},
    };
    for (const Case& c : cases) {
        RngSession session;
        CaptureConsole console;
        seedRandom(c.seed, c.drawn);
        EXPECT_EQ(console.text(), c.text);
        gsl_rng* reference = gsl_rng_alloc(gsl_rng_mt19937);
        gsl_rng_set(reference, c.gslSeed);
        EXPECT_EQ(gsl_rng_get(rng), gsl_rng_get(reference));
        gsl_rng_free(reference);
    }
}

TEST(Seeding, ZeroSeedAnnouncesItsSource) {
    RngSession session;
    CaptureConsole console;
    seedRandom(0);
    const std::string text = console.text();
    // The seed itself can't be predicted, so only the start of the text is checked; rfind with
    // position 0 matches nowhere else.
    EXPECT_TRUE(text.rfind("Using /dev/random/ seed for RNG\nRNG Seed: ", 0) == 0 ||
                text.rfind("Using time-based seed for RNG\nRNG Seed: ", 0) == 0)
        << text;
}

// A GSL handler is a plain function without a user argument, so its count has to live at namespace
// scope.
int gslErrorsSeen = 0;
void countingHandler(const char*, const char*, int, int) { ++gslErrorsSeen; }

TEST(Seeding, SessionTurnsGslAbortsOffOnlyForItsLength) {
    // Installed before the session starts, so the test can see both that the session silences it
    // and that its end puts this same handler back.
    gsl_error_handler_t* const before = gsl_set_error_handler(&countingHandler);
    gslErrorsSeen = 0;
    {
        RngSession session;
        gsl_error("inside a run", __FILE__, __LINE__, GSL_EINVAL);
    }
    EXPECT_EQ(gslErrorsSeen, 0);
    gsl_error("after the run", __FILE__, __LINE__, GSL_EINVAL);
    EXPECT_EQ(gslErrorsSeen, 1);
    // Without this, later tests in the process would keep the counting handler.
    gsl_set_error_handler(before);
}

TEST(Seeding, SessionReleasesTheGenerator) {
    {
        RngSession session;
        EXPECT_NE(rng, nullptr);
    }
    EXPECT_EQ(rng, nullptr);
    // With rng null again, a draw must raise the error rather than hand a null generator to GSL.
    EXPECT_THROW(generateStdUnif(), ZorezaveError);
}

}  // namespace
