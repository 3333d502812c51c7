// A whole set-up and a short chain from fuzzed files and options. The input
// is sections split by lines "%%": options (key=value lines, as for the
// command-line runner), the data file, the location file, the weights file,
// the starting tree file and the rho grid file. A run may fail with the core's error or stop
// on a failed write; nothing else may happen.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "driver/options.h"
#include "driver/unpack.h"
#include "fuzz_common.h"
#include "random/rng.h"

namespace {
std::vector<std::string> sections(const std::string& input) {
    std::vector<std::string> parts(1);
    std::size_t from = 0;
    while (from <= input.size() && parts.size() < 6) {
        const std::size_t at = input.find("%%\n", from);
        if (at == std::string::npos) break;
        parts.back() = input.substr(from, at - from);
        parts.emplace_back();
        from = at + 3;
    }
    parts.back() = input.substr(std::min(from, input.size()));
    parts.resize(6);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    initRandom();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> part = sections(fuzz::text(data, size));
    // Every optional element too, so that any key the input names has its place.
    OptionVectors v = defaultOptionVectors();
    v.ints[findOption("ChainLength")->position] = 200;
    v.ints[findOption("BurnIn")->position] = 0;
    v.ints[findOption("Thinning")->position] = 10;
    v.ints[findOption("Seed")->position] = 1;
    v.reals[findOption("FocalPoint")->position] = 25;
    std::vector<std::string>& chars = v.chars;
    std::vector<int>& ints = v.ints;
    std::vector<double>& reals = v.reals;
    std::size_t from = 0;
    const std::string& options = part[0];
    while (from < options.size()) {
        std::size_t end = options.find('\n', from);
        if (end == std::string::npos) end = options.size();
        const std::string line = options.substr(from, end - from);
        from = end + 1;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        const OptionRow* row = findOption(key);
        if (!row) continue;
        const auto at = static_cast<std::size_t>(row->position);
        if (row->kind == OptionKind::integer)
            ints[at] = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
        else if (row->kind == OptionKind::real)
            reals[at] = std::strtod(value.c_str(), nullptr);
        else if (key == "DataType")
            chars[at] = value;
    }
    chars[0] = (fuzz::scratch() / "run").string();
    chars[2] = fuzz::writeFile("data.txt", part[1]);
    chars[3] = fuzz::writeFile("locations.txt", part[2]);
    // A blank weights or tree section means none: the built-in table, a built tree.
    chars[4] = fuzz::blank(part[3]) ? "" : fuzz::writeFile("weights.txt", part[3]);
    chars[8] = fuzz::writeFile("tree.txt", part[4]);
    // A blank grid section means none.
    chars[9] = fuzz::blank(part[5]) ? "" : fuzz::writeFile("grid.txt", part[5]);
    fuzz::expectOnlyCoreErrors([&] {
        Options o = unpackOptions(chars, ints, reals);
        // Short chains keep each input quick; a seed keeps them repeatable.
        o.ChainLength = std::min(o.ChainLength, 300);
        o.Heated = std::min(o.Heated, 4);
        o.Threads = std::min(o.Threads, 3);
        if (o.Seed == 0) o.Seed = 1;
        o.InitialTree = fuzz::blank(part[4]) ? 0 : 1;
        const runOut result = korvane(o);
        // An error of the chain part-way is a core error, handed back as such.
        if (result.outputFailure) fuzz::broken("a write failed in the scratch folder");
        for (double lp : result.postProb.logProb)
            if (lp != lp) fuzz::broken("a NaN log posterior");
    });
    return 0;
}
