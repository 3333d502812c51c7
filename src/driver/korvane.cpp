#include "driver/options.h"
#include "random/rng.h"

runOut korvane(const Options& options) {
    RngSession session;
    seedRandom(options.Seed);
    return runOut{};
}
