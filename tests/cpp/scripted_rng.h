// A generator that hands out given uniforms in turn (0.5 once they run out),
// put in the run's place for the life of the object: the one way to make a
// test meet a draw that a real stream gives once in 2^32, such as exactly 0.
#pragma once

#include <cstddef>
#include <vector>

#include <gsl/gsl_rng.h>

#include "random/rng.h"

class ScriptedRng {
public:
    explicit ScriptedRng(std::vector<double> uniforms) {
        script() = std::move(uniforms);
        next() = 0;
        real_ = rng;
        rng = gsl_rng_alloc(&kType);
    }
    ~ScriptedRng() {
        gsl_rng_free(rng);
        rng = real_;
    }
    ScriptedRng(const ScriptedRng&) = delete;
    ScriptedRng& operator=(const ScriptedRng&) = delete;

    // How many uniforms the code under test has drawn.
    std::size_t drawn() const { return next(); }

private:
    static std::vector<double>& script() {
        static std::vector<double> values;
        return values;
    }
    static std::size_t& next() {
        static std::size_t index = 0;
        return index;
    }
    static double uniform(void*) {
        const std::size_t k = next()++;
        return k < script().size() ? script()[k] : 0.5;
    }
    // gsl_rng_uniform_int reads whole numbers of the same stream.
    static unsigned long whole(void* state) {
        return static_cast<unsigned long>(uniform(state) * 4294967296.0);
    }
    static void set(void*, unsigned long) {}

    static constexpr gsl_rng_type kType = {"scripted", 0xffffffffUL, 0, 1, &set, &whole,
                                           &uniform};
    gsl_rng* real_ = nullptr;
    RngSession session_;
};
