#include "proposals/local.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "proposals/metropolis.h"
#include "proposals/node_values.h"
#include "random/rng.h"

namespace {
double probP3(const treeNode* v, double theta, double rho, const MarkerLayout& layout,
              const SequenceFactors& factors, const std::vector<treeNode*>& nodes) {
    double sum = 0;
    for (const treeNode* x : {v, static_cast<const treeNode*>(v->child1),
                              static_cast<const treeNode*>(v->child2)}) {
        sum += std::log(probSi(x, theta, factors)) + std::log(probRi(x, rho, layout));
    }
    const int n = (static_cast<int>(nodes.size()) + 1) / 2;
    // The window starts from child1 whichever child is older.
    const int a = v->child1->time == 0 ? n : v->child1->id;
    const int b = v->parent ? v->parent->id - 1 : v->id - 1;
    return sum + probT(nodes, a, b);
}
}  // namespace

double probP3(const treeNode* v, double theta, double rho, const std::vector<int>& flankMarkers,
              int focalPoint, const std::vector<double>& locations, const FreqTable& alleleFreqs,
              const FreqTable& haploFreqs, const std::vector<treeNode*>& nodes) {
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

}  // namespace

int updateP3(std::vector<treeNode*>& nodes, const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, double rho, double theta,
             const FreqTable& alleleFreqs, const FreqTable& haploFreqs) {
    const int size = static_cast<int>(nodes.size());
    std::vector<treeNode*> order;
    order.reserve(size / 2);
    internalPostOrder(nodes.back(), order);

    const MarkerLayout layout = getMarkerLayout(flankMarkers, locations, focalPoint);
    const SequenceFactors factors = getSequenceFactors(
        flankMarkers, alleleFreqs, haploFreqs, static_cast<int>(nodes.front()->seq.size()));
    NodeValueScratch scratch;
    int accepted = 0;
    // Only the children's R values are read back, so the saved records carry
    // no sequence; the sequence buffer is reused from node to node.
    treeNode savedChild1;
    treeNode savedChild2;
    std::string savedSeq;
    for (treeNode* v : order) {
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

        const double current = probP3(v, theta, rho, layout, factors, nodes);

        // Logarithms factor by factor: a product of small proposal
        // probabilities could underflow and turn the ratio infinite.
        double logQrev = std::log(updateS(false, v, theta, factors, scratch));
        logQrev += std::log(updateR(false, older, rho, layout, 1, nullptr, nullptr, scratch));
        logQrev += std::log(updateR(false, younger, rho, layout, 2, nullptr, nullptr, scratch));
        logQrev += std::log(updateT(false, v));

        double logQfwd = std::log(updateT(true, v));
        logQfwd += std::log(updateR(true, older, rho, layout, 1, nullptr, nullptr, scratch));
        logQfwd += std::log(updateR(true, younger, rho, layout, 2, nullptr, nullptr, scratch));
        logQfwd += std::log(updateS(true, v, theta, factors, scratch));

        // v can only move among the nodes between its older child and its parent.
        const int start = std::max(v->child1->id, v->child2->id);
        const int end = v->parent ? v->parent->id - 1 : size;
        moveNodePtr(nodes, v->id - 1, start, end);

        const double proposed = probP3(v, theta, rho, layout, factors, nodes);

        if (checkLogValue(logQfwd, 1))
            console() << "WARNING: Probability of proposed local updates is infinity" << std::endl;
        if (checkLogValue(logQrev, 0))
            fail("ERROR: Probability of proposing current values in local updates is 0");
        if (checkValue(std::exp(proposed - current), 1))
            console() << "WARNING: Probability of data given proposed changes in local updates"
                      << " " << "is infinity. Watch for getting stuck" << std::endl;

        if (acceptMove(u, (proposed - current) + logQrev - logQfwd)) {
            ++accepted;
            continue;
        }
        changeR(v->child1, savedChild1);
        changeR(v->child2, savedChild2);
        changeT(v, savedTime);
        changeS(v, savedSeq);
        moveNodePtr(nodes, v->id - 1, start, end);
    }
    return accepted;
}
