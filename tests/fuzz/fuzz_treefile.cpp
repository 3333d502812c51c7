// The trees-file reader of the summaries: it measures and counts the trees of
// a file, or raises the core's error.
#include <cmath>
#include <string>

#include "fuzz_common.h"
#include "tree/clades.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The same name is overwritten for every input, and both readers below open this one file.
    const std::string path = fuzz::writeFile("fuzz_trees.out", fuzz::text(data, size));
    fuzz::expectOnlyCoreErrors([&] {
        const TreeHeights h = readTreeHeights(path);
        // Zero is a valid height; the negated test also catches NaN.
        for (double height : h.heights)
            if (!(height >= 0) || !std::isfinite(height)) fuzz::broken("a bad tree height");
        const CladeCredibility c = findMaxCladeCredibility({TreeSource{path, 0, 0}});
        // Without trees there is no last clade to look at. This leaves only the lambda.
        if (c.trees == 0) return;
        if (c.clades.empty()) fuzz::broken("a chosen tree without clades");
        // The root clade is expected last. It is in every tree, so its count equals the number of
        // trees, and its tips run 1, 2, 3 without a gap.
        const CladeSupport& root = c.clades.back();
        if (root.count != c.trees) fuzz::broken("a root clade missing from some tree");
        for (std::size_t k = 0; k < root.tips.size(); ++k)
            if (root.tips[k] != static_cast<int>(k) + 1) fuzz::broken("a root without every tip");
        for (const CladeSupport& clade : c.clades) {
            if (clade.count < 1 || clade.count > c.trees) fuzz::broken("a count out of range");
            // One height is kept for each tree that has the clade.
            if (static_cast<long long>(clade.heights.size()) != clade.count)
                fuzz::broken("heights that do not match the count");
            if (clade.tips.size() < 2) fuzz::broken("a clade of fewer than two tips");
        }
    });
    return 0;
}
