#include "proposals/major.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>

#include "base/console.h"
#include "base/error.h"
#include "proposals/chain_copy.h"
#include "proposals/metropolis.h"
#include "proposals/move.h"
#include "proposals/node_values.h"
#include "proposals/run_context.h"
#include "random/rng.h"

namespace {

bool isValidP4(const treeNode* x) {
    const treeNode* y = x->parent;
    if (!y || !y->parent) return false;
    const treeNode* w = y->parent;
    const treeNode* s = siblingOf(x);
    const treeNode* u = siblingOf(y);
    return std::max(s->zLeft, u->rLeft) >= w->zLeft &&
           std::max(s->zRight, u->rRight) >= w->zRight;
}

// Weight of X as a new sibling of A: the share of the markers both carry at
// which their sequences agree, floored so that no candidate is impossible.
double similarityWeight(const treeNode* a, const treeNode* x, const std::vector<int>& flankMarkers) {
    constexpr double kFloor = 0.0001;
    const int hL = std::min(a->zLeft, x->zLeft) - 1;
    const int hR = std::min(a->zRight, x->zRight) - 1;
    if (hL == 0 && hR == 0) return kFloor;
    const int size = static_cast<int>(std::min(a->seq.size(), x->seq.size()));
    const int first = std::max(flankMarkers[0] - hL + 1, 0);
    const int last = std::min(flankMarkers[1] + hR - 1, size - 1);
    if (first > last) return kFloor;
    int agree = 0;
    for (int j = first; j <= last; ++j) agree += a->seq[j] == x->seq[j];
    if (agree == 0) return kFloor;
    return (agree + kFloor) / (hL + hR + kFloor);
}

// What a major move changes, kept so that a rejected move is undone in place:
// the records of the nodes it rewires, re-times or re-draws, and the order of
// the node list, which the re-sort after the move permutes.
class MoveRecord {
public:
    MoveRecord(const std::vector<treeNode*>& nodes, std::initializer_list<treeNode*> touched)
        : order_(nodes) {
        for (treeNode* x : touched) saved_.push_back({x, *x});
    }

    void restore(std::vector<treeNode*>& nodes) const {
        for (const Saved& s : saved_) *s.node = s.record;
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (nodes[k] == order_[k]) continue;
            nodes[k] = order_[k];
            nodes[k]->id = static_cast<int>(k) + 1;
        }
    }

private:
    struct Saved {
        treeNode* node;
        treeNode record;
    };
    std::vector<Saved> saved_;
    std::vector<treeNode*> order_;
};

}  // namespace

void findValidNodesP4(std::vector<treeNode*>& candidates, treeNode* start) {
    // Pre-order without recursion: a caterpillar of thousands of leaves is
    // as deep as it is wide.
    std::vector<treeNode*> pending{start};
    while (!pending.empty()) {
        treeNode* x = pending.back();
        pending.pop_back();
        if (isValidP4(x)) candidates.push_back(x);
        if (x->child1) {
            pending.push_back(x->child2);
            pending.push_back(x->child1);
        }
    }
}

void selectOtherNodeP4(std::vector<double>& weights, std::vector<treeNode*>& candidates,
                       const std::vector<treeNode*>& nodes, const treeNode* moved,
                       const std::vector<int>& flankMarkers, double sharpness) {
    weights.clear();
    candidates.clear();
    const treeNode* p = moved->parent;
    const treeNode* g = p->parent;
    for (std::size_t k = 0; k + 1 < nodes.size(); ++k) {
        treeNode* x = nodes[k];
        const treeNode* xParent = x->parent;
        const bool excluded = x == moved || xParent == p || xParent == g ||
                              (xParent->parent && xParent->parent == p) || x == g || x == p ||
                              !(moved->time < xParent->time);
        if (excluded) continue;
        candidates.push_back(x);
        weights.push_back(similarityWeight(moved, x, flankMarkers));
    }
    if (sharpness == 1) {
        double sum = 0;
        for (double w : weights) sum += w;
        for (double& w : weights) w /= sum;
        return;
    }
    // w^sharpness, normalised in logs: a sharp power of the floor weight
    // lies far below the smallest double. No share is let fall below e^-600
    // of the largest, so that every candidate stays drawable and its reverse
    // probability positive; forward and reverse use the same rule.
    if (weights.empty()) return;
    constexpr double kLowestLogShare = -600;
    double top = -std::numeric_limits<double>::infinity();
    for (double& w : weights) {
        w = sharpness * std::log(w);
        top = std::max(top, w);
    }
    double sum = 0;
    for (double& w : weights) {
        w = std::max(w, top + kLowestLogShare);
        sum += std::exp(w - top);
    }
    const double logSum = top + std::log(sum);
    for (double& w : weights) w = std::exp(w - logSum);
}

double topologyChangeP4(treeNode* moved, treeNode* newSibling, treeNode* oldSibling) {
    treeNode* g = moved->parent->parent;
    regraftParent(moved, newSibling);
    oldSibling->branchLength = g->time - oldSibling->time;
    return oldSibling->branchLength;
}

double probP4(const treeNode* x1, const treeNode* x2, const treeNode* x3,
              const std::vector<treeNode*>& nodes, double theta, double rho,
              const std::vector<int>& flankMarkers, int focalPoint,
              const std::vector<double>& locations, const AlleleFreqs& alleleFreqs,
              const HaploFreqs& haploFreqs) {
    const int lo = std::min(std::max(x3->id, x1->id), std::max(x2->id, x1->id));
    const int hi = std::max(x1->parent->parent->id, x2->parent->id) - 1;
    double sum = probT(nodes, lo, hi);
    for (const treeNode* x : {x1, x2, x3, static_cast<const treeNode*>(x1->parent)}) {
        sum += std::log(probSi(x, theta, flankMarkers, alleleFreqs, haploFreqs)) +
               std::log(probRi(x, rho, flankMarkers, locations, focalPoint));
    }
    return sum;
}

MoveProposal proposeP4(const RunContext& context, ChainCopy& copy) {
    std::vector<treeNode*>& nodes = copy.state.genealogy.nodes;
    const double theta = copy.state.theta, rho = copy.state.rho;
    const std::vector<int>& flankMarkers = context.flankMarkers;
    const int focalPoint = context.focalPoint;
    const std::vector<double>& locations = context.locations;
    const HaploFreqs& haploFreqs = context.haploFreqs;
    const AlleleFreqs& alleleFreqs = context.alleleFreqs;
    const double sharpness = context.regraftSharpness;
    std::vector<treeNode*> valid;
    findValidNodesP4(valid, nodes.back());
    if (valid.empty()) return MoveProposal::refused(MoveStatus::noMove);
    const int count = static_cast<int>(valid.size());
    treeNode* a = valid[generateDiscreteUnif(0, count - 1)];
    treeNode* p = a->parent;
    treeNode* b = siblingOf(a);
    treeNode* g = p->parent;
    treeNode* h = siblingOf(p);

    std::vector<double> weights;
    std::vector<treeNode*> candidates;
    selectOtherNodeP4(weights, candidates, nodes, a, flankMarkers, sharpness);
    if (candidates.empty()) return MoveProposal::refused(MoveStatus::noMove);
    const int l = samplePMF(weights);
    if (l < 0)
        fail("ERROR: Could not draw the new sibling in major topology update");
    treeNode* n = candidates[l];
    treeNode* o = n->parent;
    treeNode* t = siblingOf(n);

    // The move rewires P between G and O, re-times P and re-draws the R
    // values of A, B, N and P (which reset the z values of their parents G, P
    // and O) and P's sequence; no other node changes but for its place in the
    // list. O is none of A, B, P and G, since N's parent is excluded from them.
    auto record = std::make_shared<const MoveRecord>(nodes, std::initializer_list<treeNode*>{a, b, n, p, g, o});

    double logQfwd = std::log(weights[l]) - std::log(static_cast<double>(count));
    const double gOld =
        probP4(a, n, b, nodes, theta, rho, flankMarkers, focalPoint, locations, alleleFreqs,
               haploFreqs);

    double logQrev = std::log(updateT(false, p));
    logQrev += std::log(updateR(false, n, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                nullptr));
    logQrev += std::log(updateR(false, a, rho, flankMarkers, locations, focalPoint, 4, nullptr,
                                nullptr));
    logQrev += std::log(updateR(false, b, rho, flankMarkers, locations, focalPoint, 5, h, nullptr));
    logQrev += std::log(updateR(false, p, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                nullptr));
    logQrev += std::log(updateS(false, p, flankMarkers, theta, alleleFreqs, haploFreqs));

    // The re-sort window is set by the ids from before the move.
    const int start = std::max(a->id, std::min(b->id, n->id));
    const int end = std::max(o->id, g->id) - 1;

    topologyChangeP4(a, n, b);

    try {
        logQfwd += std::log(updateT(true, p));
        logQfwd += std::log(updateR(true, b, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                    nullptr));
        logQfwd += std::log(updateR(true, a, rho, flankMarkers, locations, focalPoint, 4, nullptr,
                                    nullptr));
        logQfwd +=
            std::log(updateR(true, n, rho, flankMarkers, locations, focalPoint, 5, t, nullptr));
        logQfwd += std::log(updateR(true, p, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                    nullptr));
        logQfwd += std::log(updateS(true, p, flankMarkers, theta, alleleFreqs, haploFreqs));
    } catch (const NoValidProposal&) {
        // Nothing to propose in the new place: no move, counted as rejected.
        record->restore(nodes);
        return MoveProposal::refused(MoveStatus::rejected);
    }

    sortNodePtrs(nodes, start, end);

    // A is always valid in the new tree: its grandparent's z values were kept.
    valid.clear();
    findValidNodesP4(valid, nodes.back());
    logQrev -= std::log(static_cast<double>(valid.size()));
    // The reverse choice is weighted as the forward one was.
    selectOtherNodeP4(weights, candidates, nodes, a, flankMarkers, sharpness);
    const auto back = std::find(candidates.begin(), candidates.end(), b);
    if (back == candidates.end())
        fail("ERROR: Reverse change is not possible in Major Topology Change");
    logQrev += std::log(weights[back - candidates.begin()]);

    const double gNew =
        probP4(a, b, n, nodes, theta, rho, flankMarkers, focalPoint, locations, alleleFreqs,
               haploFreqs);

    if (checkLogValue(logQfwd, 1))
        console() << "WARNING: Probability of proposed change in major topology update is infinity"
                  << std::endl;
    if (checkLogValue(logQrev, 0))
        fail("ERROR: Probability of proposing current values in major topology update is 0");
    if (checkValue(std::exp(gNew - gOld), 1))
        console() << "WARNING: Probability of data given proposed changes in major topology update"
                  << " " << "is infinity. Watch for getting stuck" << std::endl;

    MoveProposal proposal;
    proposal.status = MoveStatus::proposed;
    proposal.logTarget = gNew - gOld;
    proposal.logReverse = logQrev;
    proposal.logForward = logQfwd;
    proposal.settle = [&nodes, record](bool accepted) {
        if (!accepted) record->restore(nodes);
    };
    return proposal;
}

int updateP4(std::vector<treeNode*>& nodes, double theta, double rho,
             const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, const HaploFreqs& haploFreqs,
             const AlleleFreqs& alleleFreqs, double beta, double sharpness) {
    RunContext context =
        markerContext(flankMarkers, locations, focalPoint, haploFreqs, alleleFreqs);
    context.regraftSharpness = sharpness;
    LentCopy lent(nodes, theta, rho);
    return stepMove(beta, [&] { return proposeP4(context, lent.copy); });
}
