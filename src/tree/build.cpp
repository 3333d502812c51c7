/*
 * Builds a starting genealogy from the leaves up. Both builders call startBuild, which draws the
 * whole series of join times and creates the leaves, then merge two owned subtrees at a time
 * through joinOwned and joinNodes until one is left, whose R values finishRoot sets to 0.
 * createInitialTree first collapses groups of identical sequences and then joins the groups by
 * average distance; createRandomTree picks its pairs uniformly. Each join takes the next time and
 * the next id, so ids and times rise together.
 */
#include "tree/build.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <random>

#include "base/console.h"
#include "base/error.h"
#include "base/interrupt.h"
#include "proposals/node_values.h"
#include "random/rng.h"

namespace {

const char* const kRandomBuildProblem = "PROBLEM IN RANDOM TREE BUILD";

// computeLeafR reads the second sequence, and a tree needs at least one join.
void requireTwoSequences(const std::vector<std::string>& haplos) {
    if (haplos.size() < 2) fail("A starting tree needs at least two sequences.");
}

// Cumulative join times: the k-th join always gets the k-th coalescent time,
// whichever pair it joins. All waiting times are drawn before any other draw.
// Each wait moves the time on: two joins at one time (or one at the leaves'
// time 0) would make a branch of length 0, which no mutation may cross.
std::vector<double> drawJoinTimes(int n) {
    std::vector<double> times;
    double t = 0;
    for (int j = 0; j <= n - 2; ++j) {
        // While k lineages remain, k(k-1)/2 pairs can join, which is the rate of the wait: four
        // leaves give rates 6, 3 and 1. The wide type keeps the product from overflowing an int.
        const long long k = n - j;
        const double wait = generateExpPast(static_cast<double>(k * (k - 1) / 2), t);
        // NaN means that no wait within the allowed tries moved the time past t.
        if (std::isnan(wait)) fail("ERROR: Could not draw a join time after time " + std::to_string(t));
        t += wait;
        times.push_back(t);
    }
    return times;
}

// A flanking marker of -1 on the left, or of `length` on the right, means that the side has no
// markers and gets 0. Otherwise the value is one more than the markers on that side: with length
// 10 and flanking markers 4 and 5, the left has markers 0..4 and gets 6, and so does the right
// with 5..9.
std::pair<int, int> computeLeafR(const std::vector<std::string>& haplos,
                                 const std::vector<int>& flankMarkers) {
    const int length = static_cast<int>(haplos[1].size());
    const int left = flankMarkers[0] == -1 ? 0 : flankMarkers[0] + 2;
    const int right = flankMarkers[1] == length ? 0 : length - flankMarkers[1] + 1;
    return {left, right};
}

// Joins two owned subtrees; on success the new node owns both and takes the
// first one's slot, on failure both stay where they were.
void joinOwned(TreeOwner& first, TreeOwner& second, int id, double time,
               const std::string& sequence, const std::pair<int, int>& leafR,
               const std::vector<double>& locations, int focalPoint,
               const std::vector<int>& flankMarkers, double rho) {
    // The owners let go only after this returns, so an exception leaves both subtrees with them.
    treeNode* v = joinNodes(id, time, sequence, leafR, first.get(), second.get(), locations,
                            focalPoint, flankMarkers, rho);
    (void)first.release();
    (void)second.release();
    first.reset(v);
}

// The ids must not be empty, or the draw throws on the range 0..-1. Erasing keeps the order of the
// rest, so a fixed seed picks the same ids again.
int drawAndRemove(std::vector<int>& ids) {
    const int position = generateDiscreteUnif(0, static_cast<int>(ids.size()) - 1);
    const int id = ids[position];
    ids.erase(ids.begin() + position);
    return id;
}

// Material beyond the representative's own range reaches v only through the
// child whose branch passes it up; the rest of each side is not carried.
void fillJoinedSequence(treeNode* v, const std::string& sequence,
                        const std::vector<int>& flankMarkers) {
    // Needs the children's R values and v's z values in place. Left markers f-zLeft+2..f are
    // carried, as are right markers g..g+zRight-2, and v starts with the representative's whole
    // sequence.
    const treeNode* c1 = v->child1;
    const treeNode* c2 = v->child2;
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    const int zl = v->zLeft;
    // Looks at the outermost carried left marker; a '-' there means that the representative does
    // not reach so far. With f = 4, zLeft = 4 and children's rLeft of 2 and 4, markers 3 and 2 are
    // taken from the child with 4, while marker 4 stays as the representative has it.
    if (sequence.at(f - zl + 2) == '-') {
        const bool fromSecond = c2->rLeft >= c1->rLeft;
        const treeNode* source = fromSecond ? c2 : c1;
        const int m = fromSecond ? c1->rLeft : c2->rLeft;
        for (int j = f - m + 1; j >= f - zl + 2; --j) v->seq.at(j) = source->seq.at(j);
    }
    const int zr = v->zRight;
    if (sequence.at(g + zr - 2) == '-') {
        // On equal R values the second child is the source, as on the left. With g = 5, zRight = 4
        // and children's rRight of 2 and 4, markers 6 and 7 are copied.
        const bool fromFirst = c1->rRight > c2->rRight;
        const treeNode* source = fromFirst ? c1 : c2;
        const int m = fromFirst ? c2->rRight : c1->rRight;
        for (int j = g + m - 1; j <= g + zr - 2; ++j) v->seq.at(j) = source->seq.at(j);
    }
    // For f = 4 and zLeft = 4 this clears markers 0 and 1. The cap at f keeps the loop out of the
    // right side when zLeft is 0.
    for (int j = 0; j <= std::min(f - zl + 1, f); ++j) v->seq.at(j) = '-';
    const int length = static_cast<int>(v->seq.size());
    for (int j = std::max(g + zr - 1, g); j < length; ++j) v->seq[j] = '-';
}

// What both builders fix before the first join: the join times (drawn
// before anything else), the leaves' R values and leaves 1 to n, each owned
// until it is joined.
struct BuildStart {
    // One time for each join, n - 1 for n sequences, rising strictly.
    std::vector<double> joinTimes;
    std::pair<int, int> leafR;
    // Entry i holds leaf i + 1 at first.
    std::vector<TreeOwner> leaves;
};

BuildStart startBuild(const std::vector<std::string>& haplos,
                      const std::vector<int>& flankMarkers) {
    requireTwoSequences(haplos);
    BuildStart start;
    start.joinTimes = drawJoinTimes(static_cast<int>(haplos.size()));
    start.leafR = computeLeafR(haplos, flankMarkers);
    for (std::size_t i = 1; i <= haplos.size(); ++i)
        start.leaves.emplace_back(createNode(static_cast<int>(i), start.leafR.first,
                                             start.leafR.second, haplos[i - 1]));
    return start;
}

// The root carries no recombination break.
TreeOwner finishRoot(TreeOwner root) {
    changeR("left", root.get(), 0);
    changeR("right", root.get(), 0);
    return root;
}

}  // namespace

// Groups come out in the order in which their sequences first appear, and that order later fixes
// the rows of the distance matrix. Ids count from 1, like the leaves.
std::vector<SeqData> uniqueSeq(const std::vector<std::string>& sequences) {
    std::vector<SeqData> groups;
    for (std::size_t p = 0; p < sequences.size(); ++p) {
        const int id = static_cast<int>(p) + 1;
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const SeqData& g) { return g.sequence == sequences[p]; });
        if (same != groups.end()) {
            ++same->count;
            same->ids.push_back(id);
        } else {
            groups.push_back(SeqData{sequences[p], 1, {id}});
        }
    }
    return groups;
}

// Fills both triangles with the number of differing positions, up to the length of the first
// sequence. The diagonal comes out as 0.
void computeDistMat(DistMatrix& matrix, const std::vector<std::string>& sequences) {
    if (sequences.empty()) return;
    const std::size_t length = sequences[0].size();
    // A shorter string counts as differing where it has no character.
    auto at = [](const std::string& s, std::size_t k) { return k < s.size() ? s[k] : '\0'; };
    for (std::size_t i = 0; i < sequences.size(); ++i) {
        for (std::size_t j = 0; j <= i; ++j) {
            int distance = 0;
            for (std::size_t k = 0; k < length; ++k) {
                if (at(sequences[i], k) != at(sequences[j], k)) ++distance;
            }
            matrix[i][j] = matrix[j][i] = distance;
        }
    }
}

// Scans the lower triangle, so each unordered pair is seen once, and collects every pair that
// shares the minimum. The order of the scan matters: the tie rule picks by index in this list, so
// another order would build another tree from the same data.
void findMinPair(std::pair<int, int>& pair, const DistMatrix& matrix) {
    const int size = static_cast<int>(matrix.size());
    if (size < 2) return;
    std::vector<std::pair<int, int>> candidates{{1, 0}};
    double minimum = matrix[1][0];
    for (int i = 2; i < size; ++i) {
        for (int j = 0; j < i; ++j) {
            if (matrix[i][j] < minimum) {
                minimum = matrix[i][j];
                candidates.assign(1, {i, j});
            } else if (matrix[i][j] == minimum) {
                candidates.push_back({i, j});
            }
        }
    }
    std::size_t chosen = 0;
    if (candidates.size() > 1) {
        // A fresh default-seeded generator: the tie rule is fixed (index
        // 3499211612 mod k) and leaves the run's stream untouched.
        std::mt19937 tieBreak;
        // For 5 tied pairs this is index 2, for 2 tied pairs index 0.
        chosen = tieBreak() % candidates.size();
    }
    // Stored smaller index first, so that removing the second cluster leaves the first one's index
    // valid.
    pair = {candidates[chosen].second, candidates[chosen].first};
}

void updateDistMat(DistMatrix& matrix, const std::pair<int, int>& pair,
                   const std::vector<int>& sizes) {
    const auto [i, j] = pair;
    const double si = sizes[i];
    const double sj = sizes[j];
    // The averages are formed apart from the matrix, so that no entry is overwritten while it is
    // still to be read.
    std::vector<double> merged(matrix.size());
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        // Weighted by cluster size: distances 2 and 5 from clusters of 1 and 2 sequences give (2*1
        // + 5*2) / 3 = 4.
        merged[m] = (matrix[m][i] * si + matrix[m][j] * sj) / (si + sj);
    }
    // The formula would leave part of the distance between i and j here, but a cluster is at
    // distance 0 from itself.
    merged[i] = 0;
    for (std::size_t m = 0; m < matrix.size(); ++m) {
        matrix[i][m] = matrix[m][i] = merged[m];
    }
    // Row j goes first, then column j of each remaining row, which keeps the matrix square and
    // symmetric.
    matrix.erase(matrix.begin() + j);
    for (std::vector<double>& row : matrix) row.erase(row.begin() + j);
}

// The order of the steps matters: the children are linked and v has its time before R values are
// drawn for their branches, and the sequence is filled last because it depends on those R and z
// values.
treeNode* joinNodes(int id, double time, const std::string& sequence,
                    const std::pair<int, int>& leafR, treeNode* child1, treeNode* child2,
                    const std::vector<double>& locations, int focalPoint,
                    const std::vector<int>& flankMarkers, double rho) {
    treeNode* v = createNode(id, leafR.first, leafR.second, sequence);
    assignChildren(v, child1, child2);
    assignParent(child1, v);
    assignParent(child2, v);
    try {
        changeT(v, time);
        try {
            updateR(true, child1, rho, flankMarkers, locations, focalPoint, 4, nullptr, nullptr);
            updateR(true, child2, rho, flankMarkers, locations, focalPoint, 4, nullptr, nullptr);
        } catch (const NoValidProposal& e) {
            // A starting tree has no state to fall back on.
            fail(e.what());
        }
        fillJoinedSequence(v, sequence, flankMarkers);
    } catch (...) {
        // The children still belong to the caller.
        assignParent(child1, nullptr);
        assignParent(child2, nullptr);
        // Both children have been detached by now, so neither keeps a pointer to the deleted node.
        delete v;
        throw;
    }
    return v;
}

TreeOwner createInitialTree(const std::vector<std::string>& haplos,
                            const std::vector<int>& flankMarkers,
                            const std::vector<double>& locations, int focalPoint, double rho) {
    BuildStart start = startBuild(haplos, flankMarkers);
    const std::vector<double>& joinTimes = start.joinTimes;
    const std::pair<int, int>& leafR = start.leafR;
    const int n = static_cast<int>(haplos.size());

    // Slot id - 1 owns the subtree rooted at that node while it is unjoined.
    std::vector<TreeOwner> owned = std::move(start.leaves);
    // n leaves and n - 1 joins make 2n - 1 nodes: with n = 4, the joins get ids 5 to 7 and slots 4
    // to 6.
    owned.resize(2 * n - 1);
    int nextId = n + 1;
    std::size_t joins = 0;
    auto join = [&](int firstId, int secondId, const std::string& sequence) {
        joinOwned(owned[firstId - 1], owned[secondId - 1], nextId, joinTimes.at(joins), sequence,
                  leafR, locations, focalPoint, flankMarkers, rho);
        // joinOwned leaves the new node in the first child's slot; it moves to the slot of its own
        // id, where later joins look for it.
        owned[nextId - 1] = std::move(owned[firstId - 1]);
        ++joins;
        return nextId++;
    };

    // Identical sequences first: join random pairs within a group until one
    // node stands for it, choosing groups in proportion to their lineages.
    std::vector<SeqData> groups = uniqueSeq(haplos);
    // The id of the node that stands for each group. A sequence that occurs once is represented by
    // its leaf from the start.
    std::vector<int> current(groups.size(), 0);
    std::vector<double> weights(groups.size(), 0.0);
    // Counts the lineages in groups that still have something to join; single sequences are left
    // out.
    int total = 0;
    int groupsLeft = 0;
    for (std::size_t k = 0; k < groups.size(); ++k) {
        if (groups[k].count == 1) {
            current[k] = groups[k].ids[0];
        } else {
            total += groups[k].count;
            ++groupsLeft;
        }
    }
    for (std::size_t k = 0; k < groups.size(); ++k) {
        // Groups of 3, 2 and 1 sequences give total 5 and weights 0.6, 0.4 and 0. They must go on
        // summing to 1, as samplePMF rejects anything else.
        if (groups[k].count >= 2) weights[k] = static_cast<double>(groups[k].count) / total;
    }
    while (groupsLeft > 0) {
        checkInterrupt();
        const int pick = samplePMF(weights);
        if (pick < 0) fail("ERROR: Could not draw a group of identical sequences");
        SeqData& group = groups[pick];
        const int first = drawAndRemove(group.ids);
        const int second = drawAndRemove(group.ids);
        current[pick] = join(first, second, group.sequence);
        // The joined node goes back into its group as one lineage, so each join shrinks the group
        // by one.
        group.ids.push_back(current[pick]);

        int newTotal;
        if (group.ids.size() == 1) {
            weights[pick] = 0;
            // The group's last two lineages leave the total together, since the node that replaces
            // them has no partner left in the group.
            newTotal = total - 2;
            // After the last group the new total is 0, so the loop ends before dividing by it.
            if (--groupsLeft == 0) break;
        } else {
            // Turns the weight back into a count, takes one off and divides by the new total.
            // Picking the group of 3 above gives (0.6*5 - 1) / 4 = 0.5, and the scaling below
            // takes the other group from 0.4 to 0.4*5/4 = 0.5.
            weights[pick] = (weights[pick] * total - 1) / (total - 1);
            newTotal = total - 1;
        }
        const double scale = static_cast<double>(total) / newTotal;
        for (std::size_t k = 0; k < weights.size(); ++k) {
            if (static_cast<int>(k) != pick) weights[k] *= scale;
        }
        total = newTotal;
    }

    // Average-linkage joining of the groups on Hamming distance.
    std::vector<std::string> sequences;
    std::vector<int> sizes;
    for (const SeqData& group : groups) {
        sequences.push_back(group.sequence);
        // `count` is still the original number of sequences, though `ids` has shrunk to one entry.
        sizes.push_back(group.count);
    }
    DistMatrix matrix(groups.size(), std::vector<double>(groups.size(), 0.0));
    computeDistMat(matrix, sequences);
    std::pair<int, int> pair{0, 1};
    while (matrix.size() > 1) {
        checkInterrupt();
        findMinPair(pair, matrix);
        const auto [i, j] = pair;
        // Ties go to cluster j.
        if (sizes[i] <= sizes[j]) sequences[i] = sequences[j];
        const std::string representative = sequences[i];
        // `sequences`, `current`, `sizes` and the matrix share one indexing, so each of them drops
        // entry j in this round. As i < j, entry i keeps its place.
        sequences.erase(sequences.begin() + j);
        current[i] = join(current[i], current[j], representative);
        // Needs the sizes from before the merge as its weights, so they are added up only
        // afterwards.
        updateDistMat(matrix, pair, sizes);
        current.erase(current.begin() + j);
        if (matrix.size() == 1) break;
        sizes[i] += sizes[j];
        sizes.erase(sizes.begin() + j);
    }

    // One cluster is left, and current[0] is the id of its top node. If all sequences are
    // identical the matrix starts with one row and the grouping has already built the whole tree.
    return finishRoot(std::move(owned[current[0] - 1]));
}

TreeOwner createRandomTree(const std::vector<std::string>& haplos,
                           const std::vector<int>& flankMarkers,
                           const std::vector<double>& locations, int focalPoint, double rho) {
    BuildStart start = startBuild(haplos, flankMarkers);
    const std::vector<double>& joinTimes = start.joinTimes;
    std::vector<TreeOwner>& lineages = start.leaves;
    int nextId = static_cast<int>(haplos.size()) + 1;
    std::size_t joins = 0;
    while (lineages.size() >= 2) {
        checkInterrupt();
        if (joins >= joinTimes.size()) {
            console() << kRandomBuildProblem;
            throw ZorezaveError(kRandomBuildProblem);
        }
        const int last = static_cast<int>(lineages.size()) - 1;
        const int h = generateDiscreteUnif(0, last);
        int l;
        // Redraws the second lineage until it differs from the first; the loop condition ensures
        // that there are two to choose from.
        do {
            l = generateDiscreteUnif(0, last);
        } while (l == h);
        const std::string sequence = lineages[h]->seq;
        joinOwned(lineages[h], lineages[l], nextId, joinTimes[joins], sequence, start.leafR,
                  locations, focalPoint, flankMarkers, rho);
        // The new node sits in slot h and slot l is empty. The erase may shift slot h, but h is
        // drawn anew in the next round.
        lineages.erase(lineages.begin() + l);
        ++nextId;
        ++joins;
    }

    return finishRoot(std::move(lineages[0]));
}
