/*
 * Turns lines of a trees file into clade bitsets with heights, and reduces many such lines to one
 * summary tree. parseTreeLine does the parsing; forEachTree streams the files through it and hands
 * each tree in use to a callback. The heights of one file need a single pass, while the summary
 * tree takes three: count clades, score trees, gather heights. The later passes look up what the
 * first one counted, so the files must stay the same throughout.
 */
#include "tree/clades.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <unordered_map>

#include "base/error.h"

namespace {

// Callers rely on this not returning: the parse goes straight on to use the pointer or index that
// the check has just rejected.
[[noreturn]] void badLine(const std::string& source, long long lineNumber, const std::string& what) {
    // Read back from R after the run, with no console to write to.
    throw ZorezaveError("\"" + source + "\" is not a trees file of a run: line " +
                        std::to_string(lineNumber) + " " + what + ".");
}

void orInto(std::uint64_t* into, const std::uint64_t* from, int words) {
    for (int w = 0; w < words; ++w) into[w] |= from[w];
}

// The key is the raw bytes of the clade's words, with the length given because they may contain
// zero bytes. Keys from different files are comparable only because forEachTree insists on one tip
// count, and so one word count.
std::string cladeKey(const TreeLine& t, std::size_t k) {
    return std::string(reinterpret_cast<const char*>(&t.clades[k * t.words]),
                       sizeof(std::uint64_t) * t.words);
}

std::ifstream openTrees(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw ZorezaveError("The trees file \"" + path + "\" cannot be read.");
    return in;
}

// Calls `use` with every tree of `sources` that is used, and its source.
void forEachTree(const std::vector<TreeSource>& sources,
                 const std::function<void(const TreeLine&, std::size_t, const std::string&)>& use) {
    // One TreeLine is reused for every line of every file, so a callback that wants to keep a tree
    // has to copy it.
    TreeLine tree;
    std::string line;
    int tips = -1;
    for (std::size_t s = 0; s < sources.size(); ++s) {
        std::ifstream in = openTrees(sources[s].path);
        long long lineNumber = 0;
        while (std::getline(in, line)) {
            ++lineNumber;
            if (line.empty()) continue;
            parseTreeLine(line, tree, sources[s].path, lineNumber);
            // Stands before the iteration filter, so a tree that is then skipped must still agree;
            // -1 means no tree has been read yet.
            if (tips != -1 && tree.tips != tips)
                badLine(sources[s].path, lineNumber,
                        "has " + std::to_string(tree.tips) + " tips where earlier trees have " +
                            std::to_string(tips));
            tips = tree.tips;
            // With offset 1000 and firstIteration 1500, iteration 400 comes to 1400 and is
            // skipped, while 500 comes to 1500 and is used.
            if (tree.iteration + sources[s].offset < sources[s].firstIteration) continue;
            use(tree, s, line);
        }
    }
}

}  // namespace

void parseTreeLine(const std::string& text, TreeLine& out, const std::string& source,
                   long long lineNumber) {
    const char* p = text.c_str();
    char* end = nullptr;
    errno = 0;
    out.iteration = std::strtoll(p, &end, 10);
    if (end == p || *end != ' ' || errno) badLine(source, lineNumber, "does not start with an iteration");
    p = end + 1;
    if (*p != '(') badLine(source, lineNumber, "holds no tree");
    // Text after a NUL would escape the parse below but not the tip count.
    if (text.find('\0') != std::string::npos)
        badLine(source, lineNumber, "holds a character that is not text");

    // Every internal node has its children separated by commas.
    out.tips = static_cast<int>(std::count(text.begin(), text.end(), ',')) + 1;
    // Rounds up to whole words: 64 tips take one word, 65 take two.
    out.words = (out.tips + 63) / 64;
    const int words = out.words;
    out.clades.clear();
    out.cladeHeights.clear();
    // These three stacks grow on '(' and shrink on ')' together. A node takes `words` entries here
    // but one in each of the others, so the innermost node's bits are the last `words` entries.
    std::vector<std::uint64_t> open;  // the bits of each open node, innermost last
    std::vector<double> openHeight;
    std::vector<int> openChildren;  // a node of one child would be a clade of one tip
    std::vector<std::uint64_t> child(words);
    std::vector<char> seen(out.tips + 1, 0);
    double childHeight = 0;
    bool done = false;
    // Each pass either opens a node or completes a child, which then takes its branch length and
    // is merged into the innermost open node. For ((1:1,2:1):2,3:3); the clade of tips 1 and 2
    // closes first, at height 1, then the clade of all three at max(1 + 2, 0 + 3) = 3.
    while (!done) {
        if (*p == '(') {
            open.insert(open.end(), words, 0);
            openHeight.push_back(0);
            openChildren.push_back(0);
            ++p;
            continue;
        }
        if (*p == ')') {
            if (openHeight.empty()) badLine(source, lineNumber, "closes a node it never opened");
            if (openChildren.back() < 2)
                badLine(source, lineNumber, "holds a node with fewer than two children");
            // The closed node becomes the current child. Its bits and height are saved before the
            // stacks are popped, because the code below merges them into the enclosing node.
            std::copy(open.end() - words, open.end(), child.begin());
            childHeight = openHeight.back();
            out.clades.insert(out.clades.end(), child.begin(), child.end());
            out.cladeHeights.push_back(childHeight);
            open.resize(open.size() - words);
            openHeight.pop_back();
            openChildren.pop_back();
            ++p;
        } else {
            errno = 0;
            const long id = std::strtol(p, &end, 10);
            // The range is tested before the id indexes `seen` and `child`. strtol accepts a sign,
            // so "+3" would pass as 3 without the test on the first character.
            if (end == p || errno || id < 1 || id > out.tips || *p == '-' || *p == '+')
                badLine(source, lineNumber, "holds a tip that is not a number from 1 to " +
                                                std::to_string(out.tips));
            if (seen[id]) badLine(source, lineNumber, "holds tip " + std::to_string(id) + " twice");
            seen[id] = 1;
            std::fill(child.begin(), child.end(), 0);
            // Tip 65 sets bit 0 of the second word.
            child[(id - 1) / 64] = std::uint64_t{1} << ((id - 1) % 64);
            childHeight = 0;
            p = end;
        }
        // A missing length counts as 0. One given for the outermost node is parsed but adds
        // nothing to the tree's height.
        double length = 0;
        if (*p == ':') {
            errno = 0;
            length = std::strtod(p + 1, &end);
            if (end == p + 1 || errno || !std::isfinite(length))
                badLine(source, lineNumber, "holds a branch length that is not a number");
            if (length < 0) badLine(source, lineNumber, "holds a negative branch length");
            p = end;
        }
        if (openHeight.empty()) {
            if (*p != ';' || p[1] != '\0') badLine(source, lineNumber, "does not end its tree with ';'");
            out.height = childHeight;
            done = true;
        } else {
            orInto(&open[open.size() - words], child.data(), words);
            ++openChildren.back();
            openHeight.back() = std::max(openHeight.back(), childHeight + length);
            // Each length is finite, yet their sum along a path can overflow to infinity.
            if (!std::isfinite(openHeight.back()))
                badLine(source, lineNumber, "holds a tree too tall to measure");
            // A ')' is left in place for the next pass, which closes the node with it.
            if (*p == ',') {
                ++p;
            } else if (*p != ')') {
                badLine(source, lineNumber, "is not a nested tree");
            }
        }
    }
    if (out.cladeHeights.empty()) badLine(source, lineNumber, "holds no tree");
}

TreeHeights readTreeHeights(const std::string& path) {
    TreeHeights out;
    // The lowest possible first iteration lets every tree through the filter.
    forEachTree({TreeSource{path, 0, std::numeric_limits<long long>::min()}},
                [&](const TreeLine& t, std::size_t, const std::string&) {
                    out.iterations.push_back(t.iteration);
                    out.heights.push_back(t.height);
                });
    return out;
}

CladeCredibility findMaxCladeCredibility(const std::vector<TreeSource>& sources) {
    CladeCredibility out;
    std::unordered_map<std::string, long long> counts;
    forEachTree(sources, [&](const TreeLine& t, std::size_t, const std::string&) {
        ++out.trees;
        // No clade occurs twice in a tree, since a node has at least two children and no tip
        // repeats, so a count is a number of trees.
        for (std::size_t k = 0; k < t.cladeHeights.size(); ++k) ++counts[cladeKey(t, k)];
    });
    // Stops before the logarithm of zero trees is taken.
    if (out.trees == 0) return out;

    const double logTrees = std::log(static_cast<double>(out.trees));
    bool first = true;
    TreeLine best;
    forEachTree(sources, [&](const TreeLine& t, std::size_t s, const std::string& line) {
        double score = 0;
        // Adds log(count / trees) for each clade: one found in 5 of 10 trees adds about -0.69, one
        // found in all 10 adds 0. Summing logs avoids the underflow that a product over many
        // clades could run into.
        for (std::size_t k = 0; k < t.cladeHeights.size(); ++k)
            score += std::log(static_cast<double>(counts[cladeKey(t, k)])) - logTrees;
        // A score is never above 0, which is where logCredibility starts, so without `first` no
        // tree would be chosen.
        if (first || score > out.logCredibility) {
            first = false;
            out.logCredibility = score;
            out.source = s;
            out.iteration = t.iteration;
            out.newick = line.substr(line.find(' ') + 1);
            best = t;
        }
    });

    // Maps each clade of the chosen tree to its place in out.clades, so that the last pass can
    // ignore clades this tree lacks.
    std::unordered_map<std::string, std::size_t> index;
    out.clades.resize(best.cladeHeights.size());
    for (std::size_t k = 0; k < best.cladeHeights.size(); ++k) {
        const std::string key = cladeKey(best, k);
        index[key] = k;
        CladeSupport& c = out.clades[k];
        c.count = counts[key];
        c.heights.reserve(static_cast<std::size_t>(c.count));
        // Going up through the ids leaves `tips` sorted. The shift binds tighter than &, so the
        // test reads the single bit of this tip.
        for (int tip = 1; tip <= best.tips; ++tip)
            if (best.clades[k * best.words + (tip - 1) / 64] >> ((tip - 1) % 64) & 1u)
                c.tips.push_back(tip);
    }
    forEachTree(sources, [&](const TreeLine& t, std::size_t, const std::string&) {
        for (std::size_t k = 0; k < t.cladeHeights.size(); ++k) {
            const auto found = index.find(cladeKey(t, k));
            if (found != index.end()) out.clades[found->second].heights.push_back(t.cladeHeights[k]);
        }
    });
    return out;
}
