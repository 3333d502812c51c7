/*
 * Keeps a GSL generator per thread and turns it into the draws the rest of the program uses. An
 * RngSession allocates the thread's generator, seedRandom then seeds it, and the draws defined
 * here reach it through stream(), which throws when the thread has none. A CopyGenerator owns a
 * separate generator that leaves `rng` alone until a GeneratorInUse installs it.
 */
#include "random/rng.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <string>

#include <gsl/gsl_randist.h>

#include "base/console.h"
#include "base/error.h"

const gsl_rng_type* T = nullptr;
thread_local gsl_rng* rng = nullptr;

void initRandom() { T = gsl_rng_mt19937; }

// The handler goes off first, so that a failed allocation comes back as null and is reported
// below.
RngSession::RngSession() : previousHandler_(gsl_set_error_handler_off()) {
    initRandom();
    if (rng) gsl_rng_free(rng);
    rng = gsl_rng_alloc(T);
    if (!rng) {
        // No destructor runs for an object whose constructor throws, so the host's handler is put
        // back here.
        gsl_set_error_handler(previousHandler_);
        fail("Error: Insufficient memory.");
    }
}

RngSession::~RngSession() {
    gsl_rng_free(rng);
    // With the pointer null, a later draw raises an error and does not touch freed memory.
    rng = nullptr;
    gsl_set_error_handler(previousHandler_);
}

std::uint32_t random_seed() {
    std::uint32_t seed = 0;
    std::FILE* devrandom = std::fopen("/dev/random", "r");
    if (devrandom && std::fread(&seed, sizeof seed, 1, devrandom) == 1) {
        console() << "Using /dev/random/ seed for RNG" << std::endl;
    } else {
        // Reached both when the device cannot be opened and when the read falls short.
        seed = static_cast<std::uint32_t>(std::time(nullptr));
        console() << "Using time-based seed for RNG" << std::endl;
    }
    if (devrandom) std::fclose(devrandom);
    return seed;
}

std::uint32_t seedRandom(std::int64_t userSeed, bool drawn) {
    std::uint64_t seed;
    if (userSeed != 0) {
        console() << (drawn ? "Using randomly drawn seed for RNG" : "Using user-provided seed for RNG")
                  << std::endl;
        seed = static_cast<std::uint64_t>(userSeed);
    } else {
        seed = random_seed();
    }
    console() << "RNG Seed: " << seed << std::endl << std::endl;
    gsl_rng_set(rng, static_cast<std::uint32_t>(seed));
    // Only the low 32 bits seed the generator and are returned: 4294967297 gives 1.
    return static_cast<std::uint32_t>(seed);
}

std::uint32_t copySeed(std::uint32_t runSeed, int copy) {
    // splitmix64's finaliser: nearby run seeds and copies give unrelated seeds.
    std::uint64_t z = (static_cast<std::uint64_t>(runSeed) << 16) ^
                      (static_cast<std::uint64_t>(copy) * 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<std::uint32_t>(z ^ (z >> 31));
}

CopyGenerator::CopyGenerator(std::uint32_t seed) {
    initRandom();
    generator_ = gsl_rng_alloc(T);
    if (!generator_) fail("Error: Insufficient memory.");
    gsl_rng_set(generator_, seed);
}

CopyGenerator::~CopyGenerator() { gsl_rng_free(generator_); }

namespace {
gsl_rng* stream() {
    if (!rng) throw ZorezaveError("The random number generator is not set up.");
    return rng;
}
}  // namespace

double generateStdUnif() { return gsl_rng_uniform(stream()); }

double generateUnif(double a, double b) { return gsl_ran_flat(stream(), a, b); }

namespace {
// Whenever a double lies inside, a draw lands there with probability about
// one half at the least, so that these many misses do not happen.
constexpr int kOpenDrawTries = 64;
}  // namespace

double generateUnifOpen(double a, double b) {
    // NaN bounds fail the first test. The second needs a double between the bounds, so two
    // neighbouring doubles give NaN without using a draw.
    if (!(a < b) || !(std::nextafter(a, b) < b)) return std::numeric_limits<double>::quiet_NaN();
    for (int k = 0; k < kOpenDrawTries; ++k) {
        const double t = generateUnif(a, b);
        if (a < t && t < b) return t;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

int generateDiscreteUnif(int a, int b) {
    // GSL would report an empty range through its error handler and return 0.
    if (b < a) {
        throw ZorezaveError("generateDiscreteUnif: empty range " + std::to_string(a) + ".." +
                            std::to_string(b));
    }
    // Both ends are included: 3..7 has span 5, and adding 0..4 to 3 covers it.
    const unsigned long span = static_cast<unsigned long>(static_cast<long>(b) - a) + 1;
    return a + static_cast<int>(gsl_rng_uniform_int(stream(), span));
}

double generateExp(double rate) {
    // Written as a negation so that a NaN rate is refused too. GSL takes the mean, hence the
    // reciprocal below.
    if (!(rate > 0)) throw ZorezaveError("generateExp: the rate must be positive");
    return gsl_ran_exponential(stream(), 1.0 / rate);
}

double generateExpPast(double rate, double origin) {
    for (int k = 0; k < kOpenDrawTries; ++k) {
        const double wait = generateExp(rate);
        // At origin 1e16 a wait of 0.5 vanishes in the sum, so it is drawn again.
        if (origin + wait > origin) return wait;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

int samplePMF(const std::vector<double>& p) { return samplePMF(p.data(), p.size()); }
