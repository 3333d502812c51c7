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
// Options that may follow the character ones, in this order; a vector that
// stops before them leaves them at their defaults.
extern const std::array<const char*, 4> kOptionalCharOptions;
// Integer options that may follow the required ones, in this order; a vector
// that stops before one leaves it at its default (kOptionalIntDefaults).
extern const std::array<const char*, 5> kOptionalIntOptions;
extern const std::array<int, 5> kOptionalIntDefaults;
// The same for the numeric options.
extern const std::array<const char*, 2> kOptionalRealOptions;
extern const std::array<double, 2> kOptionalRealDefaults;

Options unpackOptions(const std::vector<std::string>& chars, const std::vector<int>& ints,
                      const std::vector<double>& reals);
