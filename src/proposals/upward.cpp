#include "proposals/upward.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "proposals/node_values.h"
#include "random/rng.h"

namespace {

bool isLeft(std::string_view side) { return side == "left"; }

bool contains(const std::vector<const treeNode*>& list, const treeNode* x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

double tableEntry(const FreqTable& table, int row, int column, const treeNode* v, int j) {
    if (row < 0 || static_cast<std::size_t>(row) >= table.size() || column < 0 ||
        static_cast<std::size_t>(column) >= table[static_cast<std::size_t>(row)].size())
        fail("ERROR: marker index " + std::to_string(j) +
             " is outside the frequency tables for node " + std::to_string(v->id));
    return table[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

int alleleOf(const treeNode* v, int j) {
    const char c = v->seq.at(static_cast<std::size_t>(j));
    if (c == '0') return 0;
    if (c == '1') return 1;
    fail("ERROR: node " + std::to_string(v->id) + " has '" + std::string(1, c) +
         "' at marker index " + std::to_string(j) + "; a population frequency needs '0' or '1'");
}

struct Entry {
    treeNode* node;
    bool firstVisit;
};

// A proper ancestor of y, found by climbing no higher than x's time.
bool isAncestorOf(const treeNode* x, const treeNode* y) {
    for (const treeNode* a = y->parent; a && a->time <= x->time; a = a->parent)
        if (a == x) return true;
    return false;
}

// The youngest entry, the one nearer the front on equal times; never a node
// above another entry, which equal times would otherwise allow.
std::size_t nextEntry(const std::vector<Entry>& list) {
    std::size_t best = list.size();
    for (std::size_t k = 0; k < list.size(); ++k) {
        const treeNode* x = list[k].node;
        if (best != list.size() && !(x->time < list[best].node->time)) continue;
        best = k;
    }
    const double t = list[best].node->time;
    for (std::size_t k = 0; k < list.size(); ++k) {
        const treeNode* x = list[k].node;
        if (x->time != t) continue;
        bool above = false;
        for (std::size_t m = 0; m < list.size() && !above; ++m)
            above = m != k && isAncestorOf(x, list[m].node);
        if (!above) return k;
    }
    return best;
}

}  // namespace

bool WalkState::usable(const treeNode* u) const { return !contains(onWalk, u) || contains(drawn, u); }

std::vector<const treeNode*> walkNodesP7(const std::array<treeNode*, 6>& starts) {
    std::vector<const treeNode*> on;
    for (const treeNode* s : starts)
        for (const treeNode* x = s; x && !contains(on, x); x = x->parent) on.push_back(x);
    return on;
}

namespace {
// The factor exp(-d) of the path from v to its sibling, which every marker
// of the node's draw shares.
double siblingFactor(const treeNode* v, const treeNode* sibling, double theta) {
    if (!v->parent || !sibling) return 0;
    const double d = (v->branchLength + sibling->branchLength) * theta / 2;
    return std::exp(-d);
}

double probSijP7With(bool left, const treeNode* v, int position,
                     const std::vector<int>& flankMarkers, const FreqTable& alleleFreqs,
                     const FreqTable& haploFreqs, const treeNode* sibling, double e) {
    const int flank = flankMarkers[left ? 0 : 1];
    const int allele = alleleOf(v, position);
    int g = flank;
    if (v->parent) {
        int r = left ? v->rLeft : v->rRight;
        if (sibling) {
            const int ru = left ? sibling->rLeft : sibling->rRight;
            if (ru != 0 && (left ? ru > r : ru < r)) r = ru;
        }
        g = left ? flank - r + 1 : flank + r - 1;
        const bool inside = left ? position > g : position < g;
        if (inside) {
            if (!sibling) return tableEntry(alleleFreqs, position, allele, v, position);
            const char other = sibling->seq.at(static_cast<std::size_t>(position));
            const char own = v->seq[static_cast<std::size_t>(position)];
            return own == other ? (1 - e) / 2 + e : (1 - e) / 2;
        }
    }
    if (position == g) return tableEntry(alleleFreqs, position, allele, v, position);
    const int inner = left ? position + 1 : position - 1;
    const int lo = std::min(position, inner);
    const int aInner = alleleOf(v, inner);
    const int aLo = lo == position ? allele : aInner;
    const int aHi = lo == position ? aInner : allele;
    return tableEntry(haploFreqs, lo, 2 * aLo + aHi, v, position) /
           tableEntry(alleleFreqs, inner, aInner, v, position);
}

// What getSijPMF_P7 needs of one side of a node that the node's own draw
// does not change: its children's terms and the sibling factor.
struct SideContextP7 {
    bool left;
    SideTerms c1, c2;
    double e;
};

SideContextP7 sideContextP7(bool left, const treeNode* v, double theta,
                            const std::vector<int>& flankMarkers, const treeNode* sibling) {
    return {left, getSideTerms(left, v->child1, theta, flankMarkers),
            getSideTerms(left, v->child2, theta, flankMarkers), siblingFactor(v, sibling, theta)};
}

void getSijPMFP7With(const SideContextP7& c, std::string_view side, treeNode* v,
                     double probabilities[2], const std::vector<int>& flankMarkers, int position,
                     const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                     const treeNode* sibling) {
    const bool left = c.left;
    const SideTerms& c1 = c.c1;
    const SideTerms& c2 = c.c2;
    const bool first = passesDown(c1, position);
    const bool second = passesDown(c2, position);
    const std::size_t at = static_cast<std::size_t>(position);
    const char saved = v->seq.at(at);
    double sum = 0;
    for (int a = 0; a < 2; ++a) {
        v->seq[at] = a == 0 ? '0' : '1';
        double p = probSijP7With(left, v, position, flankMarkers, alleleFreqs, haploFreqs,
                                 sibling, c.e);
        if (first) p *= probSij(c1, v->child1, position, alleleFreqs, haploFreqs);
        if (second) p *= probSij(c2, v->child2, position, alleleFreqs, haploFreqs);
        probabilities[a] = p;
        sum += p;
    }
    v->seq[at] = saved;
    if (!(sum > 0) || !std::isfinite(sum))
        fail("ERROR: No valid allele for node " + std::to_string(v->id) + " on the " +
             std::string(side) + " side at marker " + std::to_string(position));
    probabilities[0] /= sum;
    probabilities[1] /= sum;
}
}  // namespace

double probSij_P7(std::string_view side, const treeNode* v, int position, double theta,
                  const std::vector<int>& flankMarkers, const FreqTable& alleleFreqs,
                  const FreqTable& haploFreqs, const treeNode* sibling) {
    return probSijP7With(isLeft(side), v, position, flankMarkers, alleleFreqs, haploFreqs,
                         sibling, siblingFactor(v, sibling, theta));
}

void getSijPMF_P7(std::string_view side, treeNode* v, double probabilities[2],
                  const std::vector<int>& flankMarkers, int position, double theta,
                  const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                  const treeNode* sibling) {
    getSijPMFP7With(sideContextP7(isLeft(side), v, theta, flankMarkers, sibling), side, v,
                    probabilities, flankMarkers, position, alleleFreqs, haploFreqs, sibling);
}

double updateS_P7(bool draw, treeNode* v, const std::vector<int>& flankMarkers, double theta,
                  const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                  const WalkState& walk) {
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    const treeNode* sibling = nullptr;
    if (v->parent) {
        const treeNode* u = siblingOf(v);
        if (walk.usable(u)) sibling = u;
    }
    double logQ = 0;
    const SideContextP7 leftSide = sideContextP7(true, v, theta, flankMarkers, sibling);
    const SideContextP7 rightSide = sideContextP7(false, v, theta, flankMarkers, sibling);
    auto one = [&](const char* side, int j, const char* sampleZero, const char* probZero) {
        double probabilities[2];
        getSijPMFP7With(isLeft(side) ? leftSide : rightSide, side, v, probabilities,
                        flankMarkers, j, alleleFreqs, haploFreqs, sibling);
        const std::size_t at = static_cast<std::size_t>(j);
        double p;
        if (draw) {
            const int k = samplePMF(probabilities, 2);
            if (k < 0) fail("ERROR: Could not draw an allele at marker " + std::to_string(j) +
                            " for node " + std::to_string(v->id));
            v->seq[at] = k == 0 ? '0' : '1';
            p = probabilities[k];
            if (p == 0) console() << sampleZero << std::endl;
        } else {
            const char c = v->seq[at];
            if (c == '0' || c == '1') {
                p = probabilities[c - '0'];
            } else {
                console() << "Neither 0 nor 1" << std::endl;
                p = 0;
            }
            if (p == 0) console() << probZero << std::endl;
        }
        logQ += std::log(p);
    };
    for (int j = f; j >= f - v->zLeft + 2; --j)
        one("left", j, "Prob = 0; Left; sample", "Prob = 0; Left; Prob");
    if (draw)
        for (int j = 0; j <= std::min(f, f - v->zLeft + 1); ++j) v->seq[static_cast<std::size_t>(j)] = '-';
    for (int j = g; j <= g + v->zRight - 2; ++j)
        one("right", j, "Prob = 0; Right; sample", "Prob = 0; Right; prob");
    if (draw) {
        const int size = static_cast<int>(v->seq.size());
        for (int j = std::max(g, g + v->zRight - 1); j < size; ++j)
            v->seq[static_cast<std::size_t>(j)] = '-';
    }
    return logQ;
}

UpwardWalk updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho,
                        double theta, const std::vector<int>& flankMarkers,
                        const std::vector<double>& locations, int focalPoint,
                        const FreqTable& alleleFreqs, const FreqTable& haploFreqs) {
    UpwardWalk out;
    WalkState walk;
    walk.onWalk = walkNodesP7(starts);
    std::vector<Entry> list;
    for (int k : {0, 1, 4, 5, 2, 3}) {
        treeNode* s = starts[static_cast<std::size_t>(k)];
        if (!s) continue;
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const Entry& e) { return e.node == s; });
        if (!listed) list.push_back({s, true});
    }
    const MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint, false);
    NodeValueScratch scratch;
    while (!list.empty()) {
        const std::size_t k = nextEntry(list);
        treeNode* x = list[k].node;
        if (x->parent) {
            out.logRValues +=
                std::log(updateR(draw, x, rho, layout, 4, nullptr, nullptr, scratch));
        } else {
            x->rLeft = 0;
            x->rRight = 0;
        }
        if (list[k].firstVisit) {
            list[k].firstVisit = false;
        } else {
            out.logSequences +=
                updateS_P7(draw, x, flankMarkers, theta, alleleFreqs, haploFreqs, walk);
            out.redrawn.push_back(x);
        }
        out.visited.push_back(x);
        walk.drawn.push_back(x);
        treeNode* w = x->parent;
        const auto above = std::find_if(list.begin(), list.end(),
                                        [&](const Entry& e) { return e.node == w; });
        if (w && above != list.end()) {
            above->firstVisit = false;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        } else if (w) {
            list[k] = {w, false};
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    return out;
}
