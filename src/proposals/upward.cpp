/*
 * Walks from up to six start nodes to the root, youngest first, and either redraws R values and
 * sequences or scores the present ones, summing the logs of their probabilities. A start that no
 * walked child leads to has only its R values handled; a node reached from a child has its
 * sequence handled too. Each allele's probability combines a factor for the node itself, from its
 * sibling or the population frequencies, with factors for its children. A sibling that is on the
 * walk but not yet visited is left out, so the order of visits is part of the result.
 */
#include "proposals/upward.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "proposals/node_values.h"
#include "proposals/p7_workspace.h"
#include "random/rng.h"

namespace {

bool isLeft(std::string_view side) { return side == "left"; }

bool contains(const std::vector<const treeNode*>& list, const treeNode* x) {
    return std::find(list.begin(), list.end(), x) != list.end();
}

// The signs are tested before the casts, since a negative index would turn into a huge unsigned
// one. The node and marker serve only the message.
double tableEntry(const FreqTable& table, int row, int column, const treeNode* v, int j) {
    if (row < 0 || static_cast<std::size_t>(row) >= table.size() || column < 0 ||
        static_cast<std::size_t>(column) >= table[static_cast<std::size_t>(row)].size())
        fail("ERROR: marker index " + std::to_string(j) +
             " is outside the frequency tables for node " + std::to_string(v->id));
    return table[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

// A '-' fails here, so a position may be conditioned on only after it holds a drawn allele; an
// index outside the sequence makes at() throw.
int alleleOf(const treeNode* v, int j) {
    const char c = v->seq.at(static_cast<std::size_t>(j));
    if (c == '0') return 0;
    if (c == '1') return 1;
    fail("ERROR: node " + std::to_string(v->id) + " has '" + std::string(1, c) +
         "' at marker index " + std::to_string(j) + "; a population frequency needs '0' or '1'");
}

// An entry is the next node to visit on one upward path. firstVisit stays true only for a start
// that no child has led to yet, and makes its visit skip the sequence.
struct Entry {
    treeNode* node;
    bool firstVisit;
};

// A proper ancestor of y, found by climbing no higher than x's time.
bool isAncestorOf(const treeNode* x, const treeNode* y) {
    // Stopping above x's time relies on times never falling towards the root; a parent with the
    // same time as its child is still examined.
    for (const treeNode* a = y->parent; a && a->time <= x->time; a = a->parent)
        if (a == x) return true;
    return false;
}

// The youngest entry, the one nearer the front on equal times; never a node
// above another entry, which equal times would otherwise allow.
std::size_t nextEntry(const std::vector<Entry>& list) {
    // Needs a list that is not empty, because list[best] is read straight after the first loop.
    std::size_t best = list.size();
    for (std::size_t k = 0; k < list.size(); ++k) {
        const treeNode* x = list[k].node;
        if (best != list.size() && !(x->time < list[best].node->time)) continue;
        best = k;
    }
    // If a node and its parent are both listed with time 3.0, the parent is passed over even when
    // it stands first, so the child is handled before it. Without this the parent would be visited
    // before the child had led to it.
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

// A node off the walk keeps its values, so it can be conditioned on at any time. One on the walk
// counts only after its visit, since until then it may hold values about to be replaced.
bool WalkState::usable(const treeNode* u) const { return !onWalk->has(u) || drawn->has(u); }

// Each climb stops at the first node already listed, because everything above that node was listed
// with it. Paths that merge therefore add their shared part once.
std::vector<const treeNode*> walkNodesP7(const std::array<treeNode*, 6>& starts) {
    std::vector<const treeNode*> on;
    for (const treeNode* s : starts)
        for (const treeNode* x = s; x && !contains(on, x); x = x->parent) on.push_back(x);
    return on;
}

// Gives the same nodes in the same order as the vector form when the set starts empty. Only out is
// cleared here, so members left in the set would cut climbs short.
void walkNodesP7(const std::array<treeNode*, 6>& starts, P7Workspace::NodeSet& on,
                 std::vector<const treeNode*>& out) {
    out.clear();
    for (const treeNode* s : starts)
        for (const treeNode* x = s; x && on.insert(x); x = x->parent) out.push_back(x);
}

namespace {
// The factor exp(-d) of the path from v to its sibling, which every marker
// of the node's draw shares.
double siblingFactor(const treeNode* v, const treeNode* sibling, double theta) {
    // Returns 0 when there is no parent or no sibling to condition on. Branches 0.3 and 0.5 with
    // theta 2 give d = 0.8 and a factor of about 0.449.
    if (!v->parent || !sibling) return 0;
    const double d = (v->branchLength + sibling->branchLength) * theta / 2;
    return std::exp(-d);
}

// The marker g that bounds the node's own window on one side: its R value,
// or its sibling's where that reaches further, counted from the flank.
int windowEdgeP7(bool left, const treeNode* v, const treeNode* sibling, int flank) {
    int r = left ? v->rLeft : v->rRight;
    if (sibling) {
        const int ru = left ? sibling->rLeft : sibling->rRight;
        if (ru != 0 && (left ? ru > r : ru < r)) r = ru;
    }
    // On the left, flank 5 with r = 3 gives g = 3. If the sibling has 4 there, r becomes 4 and g =
    // 2.
    return left ? flank - r + 1 : flank + r - 1;
}

// The node's own factor for the allele it now holds at position. On the left with flank 5 and g =
// 3, markers 5 and 4 follow the sibling, 3 takes its allele frequency, and 2 and beyond depend on
// the next marker inwards. A node without a parent has g at the flank, so no marker follows a
// sibling. The inner neighbour must already hold '0' or '1', which is why callers work outwards.
double probSijP7With(bool left, const treeNode* v, int position,
                     const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
                     const HaploFreqs& haploFreqs, const treeNode* sibling, double e) {
    const int flank = flankMarkers[left ? 0 : 1];
    const int allele = alleleOf(v, position);
    int g = flank;
    if (v->parent) {
        g = windowEdgeP7(left, v, sibling, flank);
        const bool inside = left ? position > g : position < g;
        if (inside) {
            if (!sibling) return tableEntry(alleleFreqs, position, allele, v, position);
            const char other = sibling->seq.at(static_cast<std::size_t>(position));
            const char own = v->seq[static_cast<std::size_t>(position)];
            // With e = 0.449 a matching allele gets about 0.725 and a differing one 0.275. A '-'
            // in the sibling matches neither, so both alleles get the same factor.
            return own == other ? (1 - e) / 2 + e : (1 - e) / 2;
        }
    }
    if (position == g) return tableEntry(alleleFreqs, position, allele, v, position);
    const int inner = left ? position + 1 : position - 1;
    // The pair column puts the lower marker's allele first whichever side is walked: 1 at the
    // lower and 0 at the higher marker is column 2. Dividing by the inner allele's frequency turns
    // the pair frequency into a conditional one, for instance 0.3 / 0.6 = 0.5.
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

// Built once per node and side, so the exponentials are not worked out again at every marker. It
// stays valid while the node's own sequence is drawn, but not after a change to theta or to the
// branches or children it was built from.
SideContextP7 sideContextP7(bool left, const treeNode* v, double theta,
                            const std::vector<int>& flankMarkers, const treeNode* sibling) {
    return {left, getSideTerms(left, v->child1, theta, flankMarkers),
            getSideTerms(left, v->child2, theta, flankMarkers), siblingFactor(v, sibling, theta)};
}

// The other side's context, from one side's: the branches, and so their
// factors, are the same.
SideContextP7 otherSideContextP7(const SideContextP7& c, const treeNode* v,
                                 const std::vector<int>& flankMarkers) {
    return {!c.left, getSideTerms(!c.left, v->child1, flankMarkers, c.c1),
            getSideTerms(!c.left, v->child2, flankMarkers, c.c2), c.e};
}

void getSijPMFP7With(const SideContextP7& c, std::string_view side, treeNode* v,
                     double probabilities[2], const std::vector<int>& flankMarkers, int position,
                     const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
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
        // The helpers read the allele from the node itself, so each trial allele is written into
        // the sequence first; the saved character goes back before the sum is checked.
        v->seq[at] = a == 0 ? '0' : '1';
        double p = probSijP7With(left, v, position, flankMarkers, alleleFreqs, haploFreqs,
                                 sibling, c.e);
        if (first) p *= probSij(c1, v->child1, position, alleleFreqs, haploFreqs);
        if (second) p *= probSij(c2, v->child2, position, alleleFreqs, haploFreqs);
        probabilities[a] = p;
        sum += p;
    }
    v->seq[at] = saved;
    // Written as a negation so that a NaN sum fails as well as a zero one.
    if (!(sum > 0) || !std::isfinite(sum))
        fail("ERROR: No valid allele for node " + std::to_string(v->id) + " on the " +
             std::string(side) + " side at marker " + std::to_string(position));
    probabilities[0] /= sum;
    probabilities[1] /= sum;
}

// getSijPMFP7With from the sequence factors' tables, the same products to
// the last bit, for a node whose sequences and those of its children and
// sibling all have the tables' length. False, with nothing written, where
// a character other than '0' or '1' is read through a table: the checked
// path then reports it.
bool tabledPMFP7(const SideContextP7& c, const treeNode* v, int position,
                 const SequenceFactors& f, const treeNode* sibling, double probabilities[2],
                 double& sum) {
    const bool left = c.left;
    const int flank = (*f.flankMarkers)[left ? 0 : 1];
    const std::size_t at = static_cast<std::size_t>(position);
    if (position < 0 || position >= f.markers) return false;
    // The node's own factor for allele a: from the sibling (`inside`), the
    // allele frequency at g, or the window with the inner neighbour.
    int g = flank;
    bool inside = false;
    if (v->parent) {
        g = windowEdgeP7(left, v, sibling, flank);
        inside = left ? position > g : position < g;
    }
    double own[2];
    if (inside && sibling) {
        const char other = sibling->seq[at];
        own[0] = '0' == other ? (1 - c.e) / 2 + c.e : (1 - c.e) / 2;
        own[1] = '1' == other ? (1 - c.e) / 2 + c.e : (1 - c.e) / 2;
    } else if (inside || position == g) {
        // Reached at g itself, and inside the window when there is no usable sibling, as in
        // probSijP7With.
        own[0] = f.allele[at][0];
        own[1] = f.allele[at][1];
    } else {
        const int inner = left ? position + 1 : position - 1;
        if (inner < 0 || inner >= f.markers) return false;
        const char b = v->seq[static_cast<std::size_t>(inner)];
        if (b != '0' && b != '1') return false;
        // The lower marker's allele leads the index on both sides. With allele 1 here and 0 at the
        // inner neighbour, the left side reads column 2 and the right side column 1.
        const int ib = b - '0';
        for (int a = 0; a < 2; ++a)
            own[a] = left ? f.outLeft[at][2 * a + ib] : f.outRight[at][2 * ib + a];
    }
    const bool first = passesDown(c.c1, position);
    const bool second = passesDown(c.c2, position);
    // The 0 is a filler that is never compared, since the same flag guards its use below.
    const char below1 = first ? v->child1->seq[at] : 0;
    const char below2 = second ? v->child2->seq[at] : 0;
    sum = 0;
    for (int a = 0; a < 2; ++a) {
        const char allele = a == 0 ? '0' : '1';
        double p = own[a];
        if (first) p *= below1 == allele ? c.c1.same : c.c1.differ;
        if (second) p *= below2 == allele ? c.c2.same : c.c2.differ;
        probabilities[a] = p;
        sum += p;
    }
    return true;
}

// An absent node fits because nothing is read from it. For a present one the equal length is what
// lets tabledPMFP7 index sequences without at().
bool fitsTables(const treeNode* x, const SequenceFactors& f) {
    return !x || static_cast<int>(x->seq.size()) == f.markers;
}
}  // namespace

// Works out the sibling factor on each call, whereas updateS_P7 takes it once per node and shares
// it among markers.
double probSij_P7(std::string_view side, const treeNode* v, int position, double theta,
                  const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
                  const HaploFreqs& haploFreqs, const treeNode* sibling) {
    return probSijP7With(isLeft(side), v, position, flankMarkers, alleleFreqs, haploFreqs,
                         sibling, siblingFactor(v, sibling, theta));
}

void getSijPMF_P7(std::string_view side, treeNode* v, double probabilities[2],
                  const std::vector<int>& flankMarkers, int position, double theta,
                  const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                  const treeNode* sibling) {
    getSijPMFP7With(sideContextP7(isLeft(side), v, theta, flankMarkers, sibling), side, v,
                    probabilities, flankMarkers, position, alleleFreqs, haploFreqs, sibling);
}

namespace {
// ln of the probability of the node's sequence draw (or of its present
// sequence), markers walked from each flanking marker outward over the z
// range, every other position set to '-' when drawing.
double updateS_P7(bool draw, treeNode* v, const std::vector<int>& flankMarkers, double theta,
                  const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                  const WalkState& walk, const SequenceFactors* factors) {
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    const treeNode* sibling = nullptr;
    if (v->parent) {
        const treeNode* u = siblingOf(v);
        // An unusable sibling stays null, and its markers then fall back on the allele
        // frequencies.
        if (walk.usable(u)) sibling = u;
    }
    // The probabilities multiplied, a logarithm taken before the product
    // could leave the normal numbers.
    double logQ = 0;
    double product = 1;
    const SideContextP7 leftSide = sideContextP7(true, v, theta, flankMarkers, sibling);
    const SideContextP7 rightSide = otherSideContextP7(leftSide, v, flankMarkers);
    // The tables serve only when the node, both children and the sibling in use have their length;
    // otherwise each marker takes the checked path.
    const bool tabled = factors && factors->markers >= 0 && fitsTables(v, *factors) &&
                        fitsTables(v->child1, *factors) && fitsTables(v->child2, *factors) &&
                        fitsTables(sibling, *factors);
    // Handles one marker, drawing or scoring its allele and multiplying its probability into the
    // running product. A refusal by the tables leads to the checked path, which repeats the work
    // and reports the bad character.
    auto one = [&](const char* side, int j, const char* sampleZero, const char* probZero) {
        double probabilities[2];
        const SideContextP7& context = isLeft(side) ? leftSide : rightSide;
        double sum;
        if (tabled && tabledPMFP7(context, v, j, *factors, sibling, probabilities, sum)) {
            if (!(sum > 0) || !std::isfinite(sum))
                fail("ERROR: No valid allele for node " + std::to_string(v->id) + " on the " +
                     std::string(side) + " side at marker " + std::to_string(j));
            probabilities[0] /= sum;
            probabilities[1] /= sum;
        } else {
            getSijPMFP7With(context, side, v, probabilities, flankMarkers, j, alleleFreqs,
                            haploFreqs, sibling);
        }
        const std::size_t at = static_cast<std::size_t>(j);
        double p;
        if (draw) {
            const int k = samplePMF(probabilities, 2);
            if (k < 0) fail("ERROR: Could not draw an allele at marker " + std::to_string(j) +
                            " for node " + std::to_string(v->id));
            // Stored at once, because the next marker outwards may be conditioned on this allele.
            v->seq[at] = k == 0 ? '0' : '1';
            p = probabilities[k];
            if (p == 0) console() << sampleZero << std::endl;
        } else {
            const char c = v->seq[at];
            if (c == '0' || c == '1') {
                p = probabilities[c - '0'];
            } else {
                // A probability of 0 makes the product 0, so its logarithm turns logQ into minus
                // infinity, where it stays whatever the later markers give.
                console() << "Neither 0 nor 1" << std::endl;
                p = 0;
            }
            if (p == 0) console() << probZero << std::endl;
        }
        product *= p;
        if (product < 1e-280) {
            logQ += std::log(product);
            product = 1;
        }
    };
    // With f = 5 and zLeft = 3 this covers markers 5 and 4, and the loop below blanks 0 to 3. A
    // zLeft of 1 handles none.
    for (int j = f; j >= f - v->zLeft + 2; --j)
        one("left", j, "Prob = 0; Left; sample", "Prob = 0; Left; Prob");
    // The bound f keeps the blanking on the left side: with zLeft = 0 the other bound would be f +
    // 1.
    if (draw)
        for (int j = 0; j <= std::min(f, f - v->zLeft + 1); ++j) v->seq[static_cast<std::size_t>(j)] = '-';
    // With g = 6 and zRight = 3 this covers markers 6 and 7, and blanking starts at 8.
    for (int j = g; j <= g + v->zRight - 2; ++j)
        one("right", j, "Prob = 0; Right; sample", "Prob = 0; Right; prob");
    if (draw) {
        const int size = static_cast<int>(v->seq.size());
        for (int j = std::max(g, g + v->zRight - 1); j < size; ++j)
            v->seq[static_cast<std::size_t>(j)] = '-';
    }
    return logQ + std::log(product);
}
}  // namespace

UpwardWalk updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho,
                        double theta, P7Workspace& workspace, bool keepTerms, bool takeTerms) {
    UpwardWalk out;
    updateUpTree(draw, starts, rho, theta, workspace, out, keepTerms, takeTerms);
    return out;
}

// Expects a prepared workspace, whose layout and factors it reads through pointers. keepTerms
// stores each node's R probability for a later scoring call with takeTerms; it clears the store
// first, so asking for both in one call finds nothing to take. The vectors in out are emptied, not
// replaced, so a caller can reuse their memory.
void updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho, double theta,
                  P7Workspace& workspace, UpwardWalk& out, bool keepTerms, bool takeTerms) {
    const std::vector<int>& flankMarkers = *workspace.layout.flankMarkers;
    const AlleleFreqs& alleleFreqs = *workspace.factors.alleleFreqs;
    const HaploFreqs& haploFreqs = *workspace.factors.haploFreqs;
    out.logSequences = 0;
    out.logRValues = 0;
    out.visited.clear();
    out.redrawn.clear();
    if (keepTerms) workspace.rTerms.clear();
    P7Workspace::NodeSet onWalk = workspace.newSet(0, 0);
    P7Workspace::NodeSet drawn = workspace.newSet(1, 0);
    const WalkState walk{&onWalk, &drawn};
    std::size_t walkSize = 0;
    // The whole walk has to be marked before the first draw, because usable must recognise a
    // sibling that is still to be visited.
    for (const treeNode* s : starts)
        for (const treeNode* x = s; x && onWalk.insert(x); x = x->parent) ++walkSize;
    out.visited.reserve(walkSize);
    out.redrawn.reserve(walkSize);
    std::vector<Entry> list;
    list.reserve(starts.size());
    // This order settles which start goes first when times are equal. Null and repeated starts are
    // dropped, so a node has at most one entry.
    for (int k : {0, 1, 4, 5, 2, 3}) {
        treeNode* s = starts[static_cast<std::size_t>(k)];
        if (!s) continue;
        const bool listed = std::any_of(list.begin(), list.end(),
                                        [&](const Entry& e) { return e.node == s; });
        if (!listed) list.push_back({s, true});
    }
    const MarkerLayout& layout = workspace.layout;
    NodeValueScratch& scratch = workspace.scratch;
    double productR = 1;
    while (!list.empty()) {
        const std::size_t k = nextEntry(list);
        treeNode* x = list[k].node;
        if (x->parent) {
            // A score of the values a kept draw had, in the same setting, is
            // that draw's probability.
            const double* kept = takeTerms && !draw ? workspace.rTerms.find(x) : nullptr;
            // R values come before the sequence, whose window is read from them.
            const double pR =
                kept ? *kept : updateR(draw, x, rho, layout, 4, nullptr, nullptr, scratch);
            if (keepTerms) workspace.rTerms.put(x, pR);
            // Multiplied, a logarithm taken before the product could leave
            // the normal numbers.
            productR *= pR;
            if (productR < 1e-280) {
                out.logRValues += std::log(productR);
                productR = 1;
            }
        } else {
            // A node without a parent gets zeros, when scoring too, and adds no factor to the R
            // values.
            x->rLeft = 0;
            x->rRight = 0;
        }
        if (list[k].firstVisit) {
            list[k].firstVisit = false;
        } else {
            out.logSequences += updateS_P7(draw, x, flankMarkers, theta, alleleFreqs,
                                               haploFreqs, walk, &workspace.factors);
            out.redrawn.push_back(x);
        }
        out.visited.push_back(x);
        // From here on the sibling may condition on this node.
        drawn.add(x);
        treeNode* w = x->parent;
        const auto above = std::find_if(list.begin(), list.end(),
                                        [&](const Entry& e) { return e.node == w; });
        if (w && above != list.end()) {
            // The parent was listed as a start; now that a child has led to it, its sequence must
            // be handled too. The flag is set before the erase, which would invalidate the
            // iterator.
            above->firstVisit = false;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        } else if (w) {
            // Taking over the child's slot keeps the path's place in the order used for equal
            // times.
            list[k] = {w, false};
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    out.logRValues += std::log(productR);
}

UpwardWalk updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho,
                        double theta, const std::vector<int>& flankMarkers,
                        const std::vector<double>& locations, int focalPoint,
                        const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs) {
    // The first start present gives the marker count for all nodes. With no start it stays -1 and
    // the walk is empty.
    int markers = -1;
    for (const treeNode* s : starts)
        if (s && markers < 0) markers = static_cast<int>(s->seq.size());
    P7Workspace workspace;
    workspace.prepare(flankMarkers, locations, focalPoint, alleleFreqs, haploFreqs, markers);
    return updateUpTree(draw, starts, rho, theta, workspace);
}
