// Turns the three positional option vectors of the R entry into Options.
// R-specific concerns (NA values, conversion) stay in the entry.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "driver/options.h"

// The option held at each position of the three vectors.
extern const std::array<const char*, 9> kCharOptions;
extern const std::array<const char*, 9> kIntOptions;
extern const std::array<const char*, 7> kRealOptions;
// Optional elements that may follow the required ones, in their order. A
// vector may stop after any of them; the missing ones keep their defaults.
extern const std::array<const char*, 3> kExtraCharOptions;
extern const std::array<const char*, 1> kExtraIntOptions;

Options unpackOptions(const std::vector<std::string>& chars, const std::vector<int>& ints,
                      const std::vector<double>& reals);
