// Reading the trees file back: the height of each tree, and the clades of
// many trees with their counts and heights, from which the summary tree (the
// maximum clade credibility tree) is chosen without holding every tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One line of the trees file. Each internal node is a clade: the set of
// tips below it, one bit per tip id (tip k is bit k - 1), stored as `words`
// 64-bit words per clade, in the order the node's text closes.
struct TreeLine {
    long long iteration = 0;
    int tips = 0;
    int words = 0;
    double height = 0;
    std::vector<std::uint64_t> clades;
    std::vector<double> cladeHeights;
};

// Parses "iteration (nested form);". A node's height is the largest of its
// children's heights plus their branch lengths (tips at 0), so the rounding
// of the file cannot make a child older than its parent. A line that is not
// of that form, or whose tips are not 1 to n once each, is an error naming
// `source` and the line number.
void parseTreeLine(const std::string& text, TreeLine& out, const std::string& source,
                   long long lineNumber);

struct TreeHeights {
    std::vector<long long> iterations;
    std::vector<double> heights;
};

TreeHeights readTreeHeights(const std::string& path);

// A trees file and which of its trees to use: those whose iteration plus
// `offset` is at least `firstIteration`.
struct TreeSource {
    std::string path;
    long long offset = 0;
    long long firstIteration = 0;
};

struct CladeSupport {
    std::vector<int> tips;  // sorted tip ids
    long long count = 0;    // trees that hold the clade
    std::vector<double> heights;  // its height in each of them, in file order
};

struct CladeCredibility {
    long long trees = 0;      // trees used
    std::size_t source = 0;   // the chosen tree: its file,
    long long iteration = 0;  // its iteration (without the offset),
    std::string newick;       // its nested form,
    double logCredibility = 0;  // the sum of the logs of its clades' supports
    std::vector<CladeSupport> clades;  // its internal nodes, as TreeLine orders them
};

// Counts every clade over the trees used, then chooses the tree whose clades
// have the largest product of supports (the first such tree on a tie) and
// collects the heights of its clades. Three passes over the files keep the
// memory to one tree and the distinct clades. No tree used: `trees` is 0.
CladeCredibility findMaxCladeCredibility(const std::vector<TreeSource>& sources);
