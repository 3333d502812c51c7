// The trees-file reader of the summaries: it measures and counts the trees of
// a file, or raises the core's error; and the edge tables R builds its
// trees from, which take a line or refuse it.
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tree/clades.h"
#include "tree/edge_table.h"

namespace {
// Every node but the root the child of one edge, from an internal node.
void checkEdgeTable(const std::string& line) {
    EdgeTable t;
    // A refused line is a valid outcome; only an accepted one has to meet the checks below.
    if (!readEdgeTable(line, std::strtod, t)) return;
    const int nodes = t.tips + t.internalNodes;
    // A tree has one edge fewer than nodes: 3 tips and 2 internal nodes give 5 nodes and 4 edges.
    const std::size_t edges = static_cast<std::size_t>(nodes - 1);
    if (t.parent.size() != edges || t.child.size() != edges || t.length.size() != edges ||
        t.tipLabels.size() != static_cast<std::size_t>(t.tips))
        fuzz::broken("an edge table of the wrong size");
    // Node ids start at 1, so slot 0 stays unused.
    std::vector<int> seen(static_cast<std::size_t>(nodes) + 1, 0);
    for (std::size_t e = 0; e < edges; ++e) {
        if (t.parent[e] <= t.tips || t.parent[e] > nodes)
            fuzz::broken("a parent that is no internal node");
        // The root is tips + 1, node 4 for 3 tips, and may not be a child. The range tests come
        // first so that the increment stays inside seen. With nodes - 1 edges and no repeats,
        // every other node is then a child exactly once.
        if (t.child[e] < 1 || t.child[e] > nodes || t.child[e] == t.tips + 1 ||
            ++seen[static_cast<std::size_t>(t.child[e])] > 1)
            fuzz::broken("a child that is not one node once");
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = fuzz::text(data, size);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        // Drops what precedes the first space, so "12 (1,2);" is tried as "(1,2);".
        checkEdgeTable(space == std::string::npos ? line : line.substr(space + 1));
    }
    const std::string path = fuzz::writeFile("fuzz_trees.out", text);
    fuzz::expectOnlyCoreErrors([&] {
        const TreeHeights h = readTreeHeights(path);
        // Written as a negation so that NaN fails too.
        for (double height : h.heights)
            if (!(height >= 0) || !std::isfinite(height)) fuzz::broken("a bad tree height");
        const CladeCredibility c = findMaxCladeCredibility({TreeSource{path, 0, 0}});
        if (c.trees == 0) return;
        if (c.clades.empty()) fuzz::broken("a chosen tree without clades");
        // The last clade must be the root: it holds tips 1 to n in order and is counted in every
        // tree.
        const CladeSupport& root = c.clades.back();
        if (root.count != c.trees) fuzz::broken("a root clade missing from some tree");
        for (std::size_t k = 0; k < root.tips.size(); ++k)
            if (root.tips[k] != static_cast<int>(k) + 1) fuzz::broken("a root without every tip");
        for (const CladeSupport& clade : c.clades) {
            if (clade.count < 1 || clade.count > c.trees) fuzz::broken("a count out of range");
            if (static_cast<long long>(clade.heights.size()) != clade.count)
                fuzz::broken("heights that do not match the count");
            if (clade.tips.size() < 2) fuzz::broken("a clade of fewer than two tips");
        }
    });
    return 0;
}
