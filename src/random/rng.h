// The run's single random stream and the draws every other subsystem makes
// from it. Each draw consumes GSL exactly as the named routine does, so a
// fixed seed repeats a run exactly.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_rng.h>

#include "base/console.h"

extern const gsl_rng_type* T;
// One per thread: a heated copy run on a worker thread draws from its own.
extern thread_local gsl_rng* rng;

// Sets the generator type; safe to call more than once.
void initRandom();

// Creates the run's generator and frees it when the run ends, however it ends.
// For the run's length GSL's aborting error handler is off; the handler the
// host had is put back afterwards, since other code may share the library.
class RngSession {
public:
    RngSession();
    ~RngSession();
    RngSession(const RngSession&) = delete;
    RngSession& operator=(const RngSession&) = delete;

private:
    gsl_error_handler_t* previousHandler_;
};

std::uint32_t random_seed();
// Prints the seed lines and seeds the generator; 0 asks for a fresh seed.
// `drawn` says that the caller drew a nonzero seed at random.
// Returns the seed the generator was given.
std::uint32_t seedRandom(std::int64_t seed, bool drawn = false);

// The seed of heated copy `copy` (2, 3, ...) of a run seeded with `runSeed`:
// distinct for each copy and far from the run's own stream.
std::uint32_t copySeed(std::uint32_t runSeed, int copy);

// A generator of a heated copy's own, of the run's type.
class CopyGenerator {
public:
    explicit CopyGenerator(std::uint32_t seed);
    ~CopyGenerator();
    CopyGenerator(const CopyGenerator&) = delete;
    CopyGenerator& operator=(const CopyGenerator&) = delete;
    gsl_rng* get() const { return generator_; }

private:
    gsl_rng* generator_;
};

// Makes `generator` the one every draw uses while it lives; the previous one
// comes back after.
class GeneratorInUse {
public:
    explicit GeneratorInUse(gsl_rng* generator) : previous_(rng) { rng = generator; }
    ~GeneratorInUse() { rng = previous_; }
    GeneratorInUse(const GeneratorInUse&) = delete;
    GeneratorInUse& operator=(const GeneratorInUse&) = delete;

private:
    gsl_rng* previous_;
};

// Raises the core's error: no generator is set up.
[[noreturn]] void noGenerator();
// gsl_rng_uniform's own call, made here so that the per-marker draws need
// no call into the library beyond the generator's.
inline double generateStdUnif() {
    const gsl_rng* r = rng;
    if (!r) noGenerator();
    return (r->type->get_double)(r->state);
}
double generateUnif(double a, double b);
// generateUnif(a, b) strictly between a and b, for a time between a child and
// a parent: a draw on a bound (u of exactly 0, or rounded there) would give a
// branch of length 0, so it is drawn again. Any draw inside is the one
// generateUnif gives. NaN when no double lies strictly between a and b.
double generateUnifOpen(double a, double b);
int generateDiscreteUnif(int a, int b);
double generateExp(double rate);
// A wait generateExp(rate) that takes `origin` strictly beyond itself: a wait
// of 0 (or one lost to rounding when added) is drawn again. NaN when no draw
// does.
double generateExpPast(double rate, double origin);
int samplePMF(const std::vector<double>& p);
// How every samplePMF ends: a total off 1, or a draw that no running sum
// reached, is reported and gives -1; otherwise the chosen index.
inline int pmfOutcome(double total, std::size_t chosen, std::size_t count) {
    if (std::abs(1.0 - total) > 1e-8) {
        console() << "ERROR: PMF does not sum to 1" << std::endl;
        return -1;
    }
    if (chosen < count) return static_cast<int>(chosen);
    console() << "ERROR: Problem in sampling the PMF" << std::endl;
    return -1;
}
// The same over `count` probabilities in place, for callers that keep them
// in a buffer of their own; inline for the per-marker draws of two.
inline int samplePMF(const double* p, std::size_t count) {
    const double u = generateStdUnif();
    if (count == 0) {
        console() << "ERROR: The vector of probabilities to sample from " << "is empty" << std::endl;
        return -1;
    }
    // The running sums of the choice are the partial sums of the total, in
    // the same order, so one pass forms the total and finds the first value
    // whose running sum u does not exceed; the total is tested first.
    double total = 0;
    std::size_t chosen = count;
    for (std::size_t k = 0; k < count; ++k) {
        total += p[k];
        if (chosen == count && u <= total) chosen = k;
    }
    return pmfOutcome(total, chosen, count);
}
// samplePMF over the probabilities weights[k] / sum (k < count), each
// divided where samplePMF reads it: the same draw and result as dividing
// them all first, without writing them.
inline int samplePMF(const double* weights, std::size_t count, double sum) {
    const double u = generateStdUnif();
    if (count == 0) {
        console() << "ERROR: The vector of probabilities to sample from " << "is empty" << std::endl;
        return -1;
    }
    double total = 0;
    std::size_t k = 0;
    for (; k < count; ++k) {
        total += weights[k] / sum;
        if (u <= total) break;
    }
    const std::size_t chosen = k;
    // The rest of the total, which is tested before the choice is returned.
    for (++k; k + 1 < count; k += 2) {
        total += weights[k] / sum;
        total += weights[k + 1] / sum;
    }
    if (k < count) total += weights[k] / sum;
    return pmfOutcome(total, chosen, count);
}
// samplePMF over two probabilities, given the running sums samplePMF forms
// of them (0 + p[0], then + p[1]): the same draw, the same result, for a
// caller that keeps the sums with the probabilities.
inline int samplePMF(double first, double total) {
    const double u = generateStdUnif();
    return pmfOutcome(total, u <= first ? 0 : u <= total ? 1 : 2, 2);
}
