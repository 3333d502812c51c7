// A tree of the trees file as ape's "phylo" holds it, so that R can build its
// trees without ape's parser (which takes the text apart character by
// character, at a cost of many times the trees' own size).
#pragma once

#include <string>
#include <vector>

// Numbered as ape::read.tree numbers them: tips 1 to n in the order their
// labels appear, the root n + 1, the other internal nodes n + 2 on in the
// order their opening parentheses appear; edges in that same (cladewise)
// order, each from parent to child.
struct EdgeTable {
    int tips = 0;
    int internalNodes = 0;
    std::vector<int> parent, child;
    std::vector<double> length;
    std::vector<std::string> tipLabels;
};

// Reads "(nested form);" with a label and a length on every tip and a length
// on every internal node but the root, which is how the sampler writes its
// trees; `toNumber` reads a length as strtod does (R's own reader, so that
// the values are those R would read). False, `out` then holding anything, for any
// other text: node labels, a root edge, quotes, comments, a tip or node
// without a length, a single tip.
bool readEdgeTable(const std::string& text, double (*toNumber)(const char*, char**),
                   EdgeTable& out);
