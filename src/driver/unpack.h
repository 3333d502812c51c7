// The option table: every option of a run with its place in the three
// positional vectors of the R entry, its default, its check and the field of
// Options it fills. The unpacking, the command-line runner and R's layout
// (through the entry's "option_table" task) all read it.
// R-specific concerns (NA values, conversion) stay in the entry.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "driver/options.h"

enum class OptionKind { text, integer, real };

// A value as the vectors hold it: text for the character vector, a number
// for the other two (an int converts to a double exactly).
struct OptionValue {
    std::string text;
    double number = 0;
};

// The field an option fills; none for an element the sampler does not read
// (the entry's Task).
using OptionField =
    std::variant<std::monostate, std::string Options::*, char Options::*, bool Options::*,
                 int Options::*, std::int64_t Options::*, double Options::*>;

struct OptionRow {
    const char* name;
    OptionKind kind;
    // From 0, in the vector of its kind.
    int position;
    // A vector must reach every required option; one that stops before an
    // optional one leaves it at its default.
    bool required;
    const char* textDefault;
    double numberDefault;
    // Throws a ZorezaveError naming the option for a value it refuses; null
    // for none. Every real option must also be finite.
    void (*check)(const OptionRow& row, const OptionValue& value);
    OptionField field;
};

extern const std::vector<OptionRow> kOptionTable;

// The row of an option by name, or null.
const OptionRow* findOption(const std::string& name);
// How many elements the vector of a kind has, and how many are required.
std::size_t optionCount(OptionKind kind);
std::size_t requiredOptionCount(OptionKind kind);
// The name of the element at a position ("at position k" past the table).
std::string optionName(OptionKind kind, std::size_t position);

// The three vectors holding every option's default.
struct OptionVectors {
    std::vector<std::string> chars;
    std::vector<int> ints;
    std::vector<double> reals;
};
OptionVectors defaultOptionVectors();

// The value of an option's field in `o`, as its vector would hold it.
OptionValue optionFieldValue(const Options& o, const OptionRow& row);

Options unpackOptions(const std::vector<std::string>& chars, const std::vector<int>& ints,
                      const std::vector<double>& reals);
