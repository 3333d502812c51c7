#include "proposals/local.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "proposals/chain_copy.h"
#include "proposals/metropolis.h"
#include "proposals/node_values.h"
#include "proposals/run_context.h"
#include "random/rng.h"

namespace {
// probP3's two parts: the node's and its children's own terms, summed in
// probP3's order, and the window of coalescent intervals.
double termP3(const treeNode* x, double theta, double rho, const MarkerLayout& layout,
              const SequenceFactors& factors) {
    return std::log(probSi(x, theta, factors)) + std::log(probRi(x, rho, layout));
}

double localTermsP3(const treeNode* v, double theta, double rho, const MarkerLayout& layout,
                    const SequenceFactors& factors) {
    double sum = 0;
    for (const treeNode* x : {v, static_cast<const treeNode*>(v->child1),
                              static_cast<const treeNode*>(v->child2)}) {
        sum += termP3(x, theta, rho, layout, factors);
    }
    return sum;
}

struct Window {
    int a, b;
};

Window windowP3(const treeNode* v, const std::vector<treeNode*>& nodes) {
    const int n = (static_cast<int>(nodes.size()) + 1) / 2;
    // The window starts from child1 whichever child is older.
    return {v->child1->time == 0 ? n : v->child1->id, v->parent ? v->parent->id - 1 : v->id - 1};
}

double probP3(const treeNode* v, double theta, double rho, const MarkerLayout& layout,
              const SequenceFactors& factors, const std::vector<treeNode*>& nodes) {
    const Window w = windowP3(v, nodes);
    return localTermsP3(v, theta, rho, layout, factors) + probT(nodes, w.a, w.b);
}
}  // namespace

double probP3(const treeNode* v, double theta, double rho, const std::vector<int>& flankMarkers,
              int focalPoint, const std::vector<double>& locations, const AlleleFreqs& alleleFreqs,
              const HaploFreqs& haploFreqs, const std::vector<treeNode*>& nodes) {
    return probP3(v, theta, rho, getMarkerLayout(flankMarkers, locations, focalPoint),
                  getSequenceFactors(flankMarkers, alleleFreqs, haploFreqs,
                                     static_cast<int>(v->seq.size())),
                  nodes);
}

namespace {

// Internal nodes in post-order from the root: child1's subtree, child2's
// subtree, then the node. Unlike the time order, the sweep cannot change
// this order, so the choice of the next node never depends on the state.
void internalPostOrder(treeNode* root, std::vector<treeNode*>& order) {
    std::vector<std::pair<treeNode*, bool>> stack{{root, false}};
    while (!stack.empty()) {
        auto [v, expanded] = stack.back();
        stack.pop_back();
        if (!v->child1) continue;
        if (expanded) {
            order.push_back(v);
            continue;
        }
        stack.push_back({v, true});
        stack.push_back({v->child2, false});
        stack.push_back({v->child1, false});
    }
}

// For each visited node, where its children come in the visiting order (-1
// for a leaf), read from the ids before the sweep moves anything.
std::vector<std::pair<int, int>> childPlaces(const std::vector<treeNode*>& order, int size) {
    std::vector<int> place(static_cast<std::size_t>(size), -1);
    for (std::size_t k = 0; k < order.size(); ++k)
        place[static_cast<std::size_t>(order[k]->id - 1)] = static_cast<int>(k);
    std::vector<std::pair<int, int>> children;
    children.reserve(order.size());
    for (const treeNode* v : order) {
        children.push_back({place[static_cast<std::size_t>(v->child1->id - 1)],
                            place[static_cast<std::size_t>(v->child2->id - 1)]});
    }
    return children;
}

}  // namespace

namespace {

enum class Decision { accept, reject, unsure };

// The sweep would decide acceptMove(u, (S - G) + logQrev - logQfwd), S and G
// being probP3 after and before the move: each the node's local terms plus
// probT over a window of intervals that may reach down to the leaves. Only
// the intervals the node moved across change, so their change, with a bound
// on the rounding by which the two full sums may differ from it, tells the
// decision without the window, unless u lies too near the ratio to tell;
// then the full sums are formed, as the decision needs them to the last bit.
Decision decideFromChange(double u, double localBefore, double localAfter,
                          const ProbTChange& t, double logQrev, double logQfwd, double beta) {
    const double d = (localAfter - localBefore) + t.change;
    const double y = (beta * d + logQrev) - logQfwd;
    if (!(u > 0) || !std::isfinite(y) || !std::isfinite(t.error) || !std::isfinite(t.sizes))
        return Decision::unsure;
    const double unit = std::numeric_limits<double>::epsilon() / 2;
    // S - G as the full sums give it differs from d by the window's rounding
    // and that of the three additions; the log ratio then by the rounding of
    // two more. 1e-13 covers the errors of log and exp.
    const double errorD = 2 * t.error + 4 * unit *
                                            (std::abs(localAfter) + std::abs(localBefore) +
                                             t.sizes + std::abs(d) + 1);
    const double errorY =
        errorD + 4 * unit * (std::abs(d) + errorD + std::abs(logQrev) + std::abs(logQfwd) + 1);
    // A heated copy scales S - G by beta <= 1, and so its error, but adds
    // the rounding of the product.
    const double margin = 2 * errorY + 1e-13 + (beta != 1 ? 2 * unit * std::abs(d) : 0);
    // exp(S - G) must not reach infinity, or the sweep warns: the full sums
    // decide near there.
    if (d + errorD > 700) return Decision::unsure;
    const double logU = std::log(u);
    if (logU < y - margin) return Decision::accept;
    if (logU > y + margin) return Decision::reject;
    return Decision::unsure;
}

int sweepP3(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers, int focalPoint,
            const std::vector<double>& locations, double rho, double theta,
            const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, bool fromWindows,
            double beta, RangeExpTable* exps, double* logPost) {
    const int size = static_cast<int>(nodes.size());
    std::vector<treeNode*> order;
    order.reserve(size / 2);
    internalPostOrder(nodes.back(), order);

    MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    if (exps) {
        exps->bind(layout, nodes);
        layout.exps = exps;
    }
    const SequenceFactors factors = getSequenceFactors(
        flankMarkers, alleleFreqs, haploFreqs, static_cast<int>(nodes.front()->seq.size()));
    NodeValueScratch scratch;
    // An internal child was visited before its parent, and nothing its own
    // terms depend on (its sequence, R and z values, branch, its parent's
    // sequence) changes until its parent's visit: the parent takes the
    // child's terms as that visit left them.
    const std::vector<std::pair<int, int>> children = childPlaces(order, size);
    std::vector<double> termAfterVisit(order.size());
    int accepted = 0;
    // Only the children's R values are read back, so the saved records carry
    // no sequence; the sequence buffer is reused from node to node.
    treeNode savedChild1;
    treeNode savedChild2;
    std::string savedSeq;
    std::size_t visited = 0;
    for (treeNode* v : order) {
        const std::size_t visit = visited++;
        // A fresh uniform per node: one shared by the sweep would no longer
        // be independent of the state once the first node had decided.
        const double u = generateStdUnif();
        // Ties go to child2, which makes it the older child.
        const bool child1Older = v->child1->time > v->child2->time;
        treeNode* older = child1Older ? v->child1 : v->child2;
        treeNode* younger = child1Older ? v->child2 : v->child1;
        savedChild1.rLeft = v->child1->rLeft;
        savedChild1.rRight = v->child1->rRight;
        savedChild2.rLeft = v->child2->rLeft;
        savedChild2.rRight = v->child2->rRight;
        const double savedTime = v->time;
        savedSeq = v->seq;
        // The window's ends are the ids of child1 and of the parent, which
        // the move below cannot change.
        const Window window = windowP3(v, nodes);
        const int from = v->id - 1;

        // probP3's local terms in its order: v, child1, child2.
        auto childTerm = [&](const treeNode* child, int place) {
            return place >= 0 ? termAfterVisit[static_cast<std::size_t>(place)]
                              : termP3(child, theta, rho, layout, factors);
        };
        const double termBefore = termP3(v, theta, rho, layout, factors);
        double localBefore = 0;
        localBefore += termBefore;
        localBefore += childTerm(v->child1, children[visit].first);
        localBefore += childTerm(v->child2, children[visit].second);

        // Logarithms factor by factor: a product of small proposal
        // probabilities could underflow and turn the ratio infinite.
        double logQrev = std::log(updateS(false, v, theta, factors, scratch));
        logQrev += std::log(updateR(false, older, rho, layout, 1, nullptr, nullptr, scratch));
        logQrev += std::log(updateR(false, younger, rho, layout, 2, nullptr, nullptr,
                                    scratch));
        logQrev += std::log(updateT(false, v));

        auto restore = [&] {
            termAfterVisit[visit] = termBefore;
            changeR(v->child1, savedChild1);
            changeR(v->child2, savedChild2);
            changeT(v, savedTime);
            changeS(v, savedSeq);
        };
        double logQfwd;
        // probRi of each child after the move: the product of the weights
        // its new R values were drawn with, which are probRsided's values.
        double olderR = 0;
        double youngerR = 0;
        try {
            logQfwd = std::log(updateT(true, v));
            logQfwd += std::log(updateR(true, older, rho, layout, 1, nullptr, nullptr, scratch));
            olderR = scratch.drawnWeights[0] * scratch.drawnWeights[1];
            logQfwd += std::log(updateR(true, younger, rho, layout, 2, nullptr, nullptr, scratch));
            youngerR = scratch.drawnWeights[0] * scratch.drawnWeights[1];
            logQfwd += std::log(updateS(true, v, theta, factors, scratch));
        } catch (const NoValidProposal&) {
            // Nothing to propose: the node keeps its values, as on a rejection.
            // v has not moved in the list yet.
            restore();
            continue;
        }

        // v can only move among the nodes between its older child and its parent.
        const int start = std::max(v->child1->id, v->child2->id);
        const int end = v->parent ? v->parent->id - 1 : size;
        const int to = moveNodePtr(nodes, from, start, end);

        // The new sequence was drawn with the side terms these scores read.
        const bool kept = scratch.termsOf == v && scratch.termsBuilt[0] && scratch.termsBuilt[1];
        auto sequenceAfterMove = [&](const treeNode* x, int which) {
            return kept ? probSi(x, scratch.terms[0][which], scratch.terms[1][which], factors)
                        : probSi(x, theta, factors);
        };
        const double termAfter =
            std::log(sequenceAfterMove(v, 0)) + std::log(probRi(v, rho, layout));
        double localAfter = 0;
        localAfter += termAfter;
        localAfter += std::log(sequenceAfterMove(v->child1, 1)) +
                      std::log(child1Older ? olderR : youngerR);
        localAfter += std::log(sequenceAfterMove(v->child2, 2)) +
                      std::log(child1Older ? youngerR : olderR);

        if (checkLogValue(logQfwd, 1))
            console() << "WARNING: Probability of proposed local updates is infinity" << std::endl;
        if (checkLogValue(logQrev, 0))
            fail("ERROR: Probability of proposing current values in local updates is 0");

        Decision decision = Decision::unsure;
        double change = 0;
        if (!fromWindows) {
            const ProbTChange t = probTMoveChange(nodes, window.a, window.b, from, to, savedTime);
            change = (localAfter - localBefore) + t.change;
            decision = decideFromChange(u, localBefore, localAfter, t, logQrev, logQfwd, beta);
        }
        if (decision == Decision::unsure) {
            const double current =
                localBefore + probTBeforeMove(nodes, window.a, window.b, from, to, savedTime);
            const double proposed = localAfter + probT(nodes, window.a, window.b);
            if (checkValue(std::exp(proposed - current), 1))
                console() << "WARNING: Probability of data given proposed changes in local updates"
                          << " " << "is infinity. Watch for getting stuck" << std::endl;
            change = proposed - current;
            decision = acceptMove(u, beta * (proposed - current) + logQrev - logQfwd) ? Decision::accept
                                                                                : Decision::reject;
        }

        if (decision == Decision::accept) {
            ++accepted;
            if (logPost) *logPost += change;
            termAfterVisit[visit] = termAfter;
            continue;
        }
        restore();
        moveNodePtr(nodes, v->id - 1, start, end);
    }
    return accepted;
}

}  // namespace

int updateP3(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, double rho, double theta,
             const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, double beta,
             RangeExpTable* exps) {
    return sweepP3(nodes, flankMarkers, focalPoint, locations, rho, theta, alleleFreqs,
                   haploFreqs, false, beta, exps, nullptr);
}

int updateP3FromWindows(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers,
                        int focalPoint, const std::vector<double>& locations, double rho,
                        double theta, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                        double beta, RangeExpTable* exps) {
    return sweepP3(nodes, flankMarkers, focalPoint, locations, rho, theta, alleleFreqs,
                   haploFreqs, true, beta, exps, nullptr);
}

// The entry of the table of update types: a composite move, decided node by
// node, which returns how many nodes it accepted.
int updateP3(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    return sweepP3(x.genealogy.nodes, r.flankMarkers, r.focalPoint, r.locations, x.rho, x.theta,
                   r.alleleFreqs, r.haploFreqs, false, c.beta, &c.exps, &x.logPost);
}
