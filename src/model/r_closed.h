// One side's R-value distribution of a node, lower..upper, normalised by the
// closed form of its total: the weights (probRsided's values) telescope, so
// values lower..upper add up to top - E(upper), or to top when upper = z,
// where E(k) = exp(-x d_k) and top is 1 for lower = 1 and E(lower - 1)
// otherwise. A draw then needs one log, a search over the distances and the
// exponentials of the value drawn; a score those of its value.
#pragma once

#include "model/probability.h"
#include "tree/node.h"

struct ClosedRRange {
    const double* d = nullptr;  // the side's distances, d_k at index k
    double x = 0;               // rho times half the node's branch
    int lower = 0;
    int upper = 0;
    int z = 0;
    double top = 0;
    double total = 0;
};

// The range of `node`'s R values lower..upper on one side, or false where
// the closed form is not used and the weights are summed as before: no
// distance tables or ones that decrease outward, a range outside 1..z, a
// branch or rho that gives x not positive and finite, or a total that is not
// a normal positive double.
bool closedRRange(bool left, const treeNode* node, double rho, const MarkerLayout& layout,
                  int lower, int upper, ClosedRRange& out);
// probRsided of value r (lower <= r <= upper), bit for bit.
double closedRWeight(const ClosedRRange& range, int r);
// The value a draw u in [0, 1) takes: the first r whose running total of
// weights from lower reaches u times the total, found from the distances.
int closedRInverse(const ClosedRRange& range, double u);
