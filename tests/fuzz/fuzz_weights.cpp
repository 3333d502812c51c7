// The update weights reader, which opens its file itself.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "input/weights.h"
#include "proposals/update_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name = fuzz::writeFile("weights.txt", fuzz::text(data, size));
    std::vector<double> weights;
    std::vector<std::vector<int>> updateTypes;
    int useDictionary = 0;
    // Passed to the reader as the number of update codes, taken from the table so that it follows
    // any change there.
    const int codes = static_cast<int>(updateTypeTable().size());
    fuzz::expectOnlyCoreErrors([&] {
        readWeights(weights, updateTypes, name, 'h', useDictionary, codes);
        // Lines and weights run in parallel, so equal sizes must hold before the loop uses one
        // index for both.
        if (weights.empty() || weights.size() != updateTypes.size()) fuzz::broken("table shape");
        double sum = 0;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            // isfinite is needed beside the sign test, because NaN < 0 is false.
            if (!std::isfinite(weights[k]) || weights[k] < 0) fuzz::broken("a bad weight");
            if (updateTypes[k].empty()) fuzz::broken("a line without codes");
            for (int code : updateTypes[k])
                if (!findUpdateType(code)) fuzz::broken("an unknown code");
            sum += weights[k];
        }
        // The tolerance allows for rounding: 0.1 added ten times misses 1 by about 1e-16.
        if (std::fabs(sum - 1) > 1e-7) fuzz::broken("weights that do not sum to 1");
    });
    return 0;
}
