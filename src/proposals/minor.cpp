/*
 * Swaps a node X with its aunt K and redraws what the swap disturbs: the R values of X, K and X's
 * old parent Y, and Y's sequence. proposeP5 scores the present values first, then changes the tree
 * in place and draws the new ones, so the nodes hold the proposed state until `settle` keeps or
 * undoes it. The grandparent W ends with the z values it had, so nothing above it needs rescoring.
 */
#include "proposals/minor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "proposals/chain_copy.h"
#include "proposals/metropolis.h"
#include "proposals/move.h"
#include "proposals/node_values.h"
#include "proposals/run_context.h"
#include "random/rng.h"

// Collects each X whose swap leaves no parent younger than its child. K goes under Y, so Y must be
// the older of W's children: with Y at time 5 and K at 3, both children of Y qualify and those of
// K do not.
void findValidNodesP5(std::vector<treeNode*>& candidates, treeNode* start) {
    std::vector<treeNode*> pending{start};
    while (!pending.empty()) {
        treeNode* v = pending.back();
        pending.pop_back();
        if (!v->child1) continue;
        if (v->child1->child1 || v->child2->child1) {
            // Ties make child2 the older child.
            treeNode* older = v->child1->time > v->child2->time ? v->child1 : v->child2;
            if (older->child1) {
                candidates.push_back(older->child1);
                candidates.push_back(older->child2);
            }
        }
        // child1 is pushed last to be visited first. This order decides which node a drawn index
        // means, so changing it changes the chain of a fixed seed.
        pending.push_back(v->child2);
        pending.push_back(v->child1);
    }
}

// Its own inverse: calling it again with `lower` and `upper` exchanged restores the links. Both
// parents are read first because the links to them are overwritten.
void topologyChangeP5(treeNode* lower, treeNode* upper, treeNode* sibling) {
    treeNode* y = lower->parent;
    treeNode* w = upper->parent;
    childSlot(y, lower) = upper;
    childSlot(w, upper) = lower;
    upper->parent = y;
    lower->parent = w;
    lower->branchLength = w->time - lower->time;
    upper->branchLength = y->time - upper->time;
    // Only Y's z values are renewed; W's stay, as the R draws that follow take them as their
    // target.
    y->zLeft = std::max(upper->rLeft, sibling->rLeft);
    y->zRight = std::max(upper->rRight, sibling->rRight);
}

double probP5(const treeNode* x1, const treeNode* x2, const treeNode* x3, const treeNode* x4,
              double theta, double rho, const std::vector<int>& flankMarkers, int focalPoint,
              const std::vector<double>& locations, const HaploFreqs& haploFreqs,
              const AlleleFreqs& alleleFreqs) {
    double sum = 0;
    // X3 keeps its parent and R values, so it has no R term below, but its sequence term depends
    // on Y's redrawn sequence.
    for (const treeNode* x : {x1, x2, x3, x4})
        sum += std::log(probSi(x, theta, flankMarkers, alleleFreqs, haploFreqs));
    for (const treeNode* x : {x1, x2, x4})
        sum += std::log(probRi(x, rho, flankMarkers, locations, focalPoint));
    return sum;
}

MoveProposal proposeP5(const RunContext& context, ChainCopy& copy) {
    std::vector<treeNode*>& nodes = copy.state.genealogy.nodes;
    const double theta = copy.state.theta, rho = copy.state.rho;
    const std::vector<int>& flankMarkers = context.flankMarkers;
    const int focalPoint = context.focalPoint;
    const std::vector<double>& locations = context.locations;
    const HaploFreqs& haploFreqs = context.haploFreqs;
    const AlleleFreqs& alleleFreqs = context.alleleFreqs;
    std::vector<treeNode*> candidates;
    // The walk goes down from the last node, so that node must be the root.
    findValidNodesP5(candidates, nodes.back());
    if (candidates.empty()) return MoveProposal::refused(MoveStatus::rejected);
    const int count = static_cast<int>(candidates.size());
    treeNode* x = candidates[generateDiscreteUnif(0, count - 1)];
    double logQfwd = -std::log(static_cast<double>(count));
    treeNode* y = x->parent;
    treeNode* s = siblingOf(x);
    treeNode* w = y->parent;
    treeNode* k = siblingOf(y);

    const double pBefore = probP5(x, k, s, y, theta, rho, flankMarkers, focalPoint, locations,
                                  haploFreqs, alleleFreqs);

    // The reverse move is the forward one with X and K exchanged. It must be scored before the
    // swap, while parents, siblings and Y's sequence are still the present ones.
    double logQrev =
        std::log(updateR(false, k, rho, flankMarkers, locations, focalPoint, 6, x, s));
    logQrev += std::log(updateR(false, x, rho, flankMarkers, locations, focalPoint, 7, k, nullptr));
    logQrev += std::log(updateR(false, y, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                nullptr));
    logQrev += std::log(updateS(false, y, flankMarkers, theta, alleleFreqs, haploFreqs));

    // Only R values, W's z values, Y's sequence and the two moved branch
    // lengths are read back; the sequence is the one large field.
    struct Saved {
        treeNode x, k, y;
    };
    auto saved = std::make_shared<const Saved>(Saved{*x, *k, *y});
    const int savedWzLeft = w->zLeft;
    const int savedWzRight = w->zRight;

    // Undoes the move from any point of the draws below.
    auto undo = [x, k, y, s, saved] {
        // The links go back first, so that the R values are restored on nodes that already have
        // their old parents.
        topologyChangeP5(k, x, s);
        changeR(x, saved->x);
        changeR(k, saved->k);
        changeR(y, saved->y);
        changeS(y, saved->y.seq);
        // Recomputed lengths could differ in the last bit from ones read from a file.
        x->branchLength = saved->x.branchLength;
        k->branchLength = saved->k.branchLength;
    };

    topologyChangeP5(x, k, s);

    try {
        // If W's z is 9, S's R is 4 and K's z is 7, Y can pass up at most 7, so case 6 forces X to
        // 9. Otherwise X may take 1 up to the smaller of its own z and W's.
        logQfwd += std::log(updateR(true, x, rho, flankMarkers, locations, focalPoint, 6, k, s));
        // Drawing X's R values recomputed W's z values from its new children;
        // the later draws must keep the old ones.
        w->zLeft = savedWzLeft;
        w->zRight = savedWzRight;
        // Case 7 starts K at W's z when neither S nor X reaches it, so that Y still can.
        logQfwd +=
            std::log(updateR(true, k, rho, flankMarkers, locations, focalPoint, 7, x, nullptr));
        // Case 3 sets Y to W's z unless X already equals it, which leaves W's z unchanged.
        logQfwd += std::log(updateR(true, y, rho, flankMarkers, locations, focalPoint, 3, nullptr,
                                    nullptr));
        // Drawn last: the markers Y carries follow from its new z values, and their alleles from
        // the new R values.
        logQfwd += std::log(updateS(true, y, flankMarkers, theta, alleleFreqs, haploFreqs));
    } catch (const NoValidProposal&) {
        // Nothing to propose: no move, counted as rejected.
        undo();
        return MoveProposal::refused(MoveStatus::rejected);
    }

    candidates.clear();
    findValidNodesP5(candidates, nodes.back());
    // With X and Y at equal times Y may no longer be W's older child, and
    // then K is no candidate: the move cannot be reversed and is rejected.
    const bool reversible = std::find(candidates.begin(), candidates.end(), k) != candidates.end();
    // The count can change. If K and S are leaves and X has two leaf children under a root W,
    // there are 4 candidates before and 2 after, which doubles the acceptance ratio.
    logQrev -= std::log(static_cast<double>(candidates.size()));

    const double pAfter = probP5(x, k, s, y, theta, rho, flankMarkers, focalPoint, locations,
                                 haploFreqs, alleleFreqs);

    if (checkLogValue(logQfwd, 1))
        console() << "WARNING: Probability of proposed change in minor topology update is infinity"
                  << std::endl;
    // A zero here or for the previous data means a state the chain cannot be in, so it is an
    // error, while infinite proposed values only warn.
    if (checkLogValue(logQrev, 0))
        fail("ERROR: Probability of proposing current values in minor topology update is 0");
    if (checkLogValue(pBefore, 0)) fail("ERROR: Probability of previous data is 0 in minor topology update");
    if (checkLogValue(pAfter, 1))
        console() << "WARNING: Probability of data given proposed changes in minor topology update"
                  << " " << "is infinity. Watch for getting stuck" << std::endl;

    // logQrev holds only the number of candidates, not whether K is among them, so the ratio alone
    // would not reject.
    if (!reversible) {
        undo();
        return MoveProposal::refused(MoveStatus::rejected);
    }
    MoveProposal proposal;
    proposal.status = MoveStatus::proposed;
    proposal.logTarget = pAfter - pBefore;
    proposal.logReverse = logQrev;
    proposal.logForward = logQfwd;
    // The closure holds bare node pointers, so it must run before those nodes are changed again or
    // freed.
    proposal.settle = [undo](bool accepted) {
        if (!accepted) undo();
    };
    return proposal;
}

int updateP5(std::vector<treeNode*>& nodes, double theta, double rho,
             const std::vector<int>& flankMarkers, int focalPoint,
             const std::vector<double>& locations, const HaploFreqs& haploFreqs,
             const AlleleFreqs& alleleFreqs, double beta) {
    const RunContext context =
        markerContext(flankMarkers, locations, focalPoint, haploFreqs, alleleFreqs);
    LentCopy lent(nodes, theta, rho);
    return stepMove(beta, [&] { return proposeP5(context, lent.copy); });
}
