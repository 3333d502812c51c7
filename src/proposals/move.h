// What a Metropolis-Hastings move hands to the one function that decides it:
// a move proposes and reports, `stepMove` heats, accepts or rejects.
#pragma once

#include <functional>
#include <utility>

#include "proposals/metropolis.h"
#include "random/rng.h"

enum class MoveStatus {
    proposed,  // the parts below are to be decided
    rejected,  // the move cannot be made or reversed; nothing is left changed
    noMove     // no move exists from this state; nothing is left changed
};

struct MoveProposal {
    MoveStatus status = MoveStatus::noMove;
    double logTarget = 0;   // ln posterior(proposed) - ln posterior(current)
    // The proposal part is ln q(reverse) - ln q(forward), kept as its two
    // terms so that the ratio is summed in the order it always was.
    double logReverse = 0;
    double logForward = 0;
    double logProposal() const { return logReverse - logForward; }
    // Called once with the decision of a proposed move: keeps the proposed
    // state (true) or puts the present one back (false).
    std::function<void(bool accepted)> settle;

    static MoveProposal refused(MoveStatus why) {
        MoveProposal p;
        p.status = why;
        return p;
    }
};

// 1 accepted, 0 rejected, -1 no move. The uniform is drawn before the move
// proposes, where every move has always drawn it: a fixed seed gives the same
// chain. Only the target part is heated.
template <typename Propose>
int stepMove(double beta, Propose&& propose) {
    const double u = generateStdUnif();
    MoveProposal p = std::forward<Propose>(propose)();
    if (p.status == MoveStatus::noMove) return -1;
    if (p.status == MoveStatus::rejected) return 0;
    const bool accepted = acceptMove(u, beta * p.logTarget + p.logReverse - p.logForward);
    if (p.settle) p.settle(accepted);
    return accepted ? 1 : 0;
}
