// The marker location reader; the first byte picks the number of markers.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "input/sequences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // Gives 0 to 63 markers; a first byte of 64 wraps to 0, so an empty location list is tried
    // too.
    const std::size_t markers = data[0] % 64;
    std::istringstream in(fuzz::text(data + 1, size - 1));
    std::vector<double> locations(markers, 0.0);
    fuzz::expectOnlyCoreErrors([&] {
        readDist(in, locations, "locations.txt");
        if (locations.size() != markers) fuzz::broken("locations resized");
        // Checked only when the reader returns normally. Equal neighbours are allowed: 5, 5, 7
        // passes, while 5, 4 aborts.
        for (std::size_t k = 0; k < markers; ++k) {
            if (!std::isfinite(locations[k])) fuzz::broken("a location that is not finite");
            if (k > 0 && locations[k - 1] > locations[k]) fuzz::broken("decreasing locations");
        }
    });
    return 0;
}
