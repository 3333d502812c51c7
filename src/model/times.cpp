// The coalescent prior of the node times.
#include "model/probability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#include "base/console.h"
#include "base/error.h"
#include "model/range_exps.h"
#include "model/terms.h"

using namespace modelterms;

namespace {
void checkProbTRange(long N, int a, int b) {
    if (a < 1 || b > N - 1) {
        std::ostringstream msg;
        msg << "ERROR: probT: intervals " << a << " to " << b << " are outside a node list of " << N
            << " entries";
        fail(msg.str());
    }
}

// The term of the interval that ends at list position i (k = 2n - i lineages)
// and lasts `interval`: ln(lambda * exp(-lambda * interval)), written so that
// long intervals do not underflow.
double intervalTerm(long n, int i, double interval) {
    const long k = 2 * n - i;
    const long lambda = k * (k - 1) / 2;
    return logRate(k) - static_cast<double>(lambda) * interval;
}

// probT's sum over positions a..b, the time at each position read by `time`.
// Equal consecutive times are a zero-length interval and add ln(lambda) like
// any other; nothing summed before them is dropped.
template <typename Time>
double probTSum(long n, int a, int b, Time time) {
    double sum = 0;
    for (int i = a; i <= b; ++i) sum += intervalTerm(n, i, time(i) - time(i - 1));
    return sum;
}

// The list as it was before the node now at `to` moved there from `from`,
// read in place: between the two positions every node sat one place nearer
// `to`'s side, and the moved node sat at `from` with its old time.
struct BeforeMove {
    const std::vector<treeNode*>& nodes;
    int from, to;
    double oldTime;
    double operator()(int i) const {
        if (i == from) return oldTime;
        if (from < to && i > from && i <= to) return nodes[static_cast<std::size_t>(i - 1)]->time;
        if (from > to && i >= to && i < from) return nodes[static_cast<std::size_t>(i + 1)]->time;
        return nodes[static_cast<std::size_t>(i)]->time;
    }
};
}  // namespace

double probT(const std::vector<treeNode*>& nodes, int a, int b) {
    if (a > b) return 0;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    return probTSum((N + 1) / 2, a, b,
                    [&](int i) { return nodes[static_cast<std::size_t>(i)]->time; });
}

double probTBeforeMove(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                       double oldTime) {
    if (a > b) return 0;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    return probTSum((N + 1) / 2, a, b, BeforeMove{nodes, from, to, oldTime});
}

ProbTChange probTMoveChange(const std::vector<treeNode*>& nodes, int a, int b, int from, int to,
                            double oldTime) {
    ProbTChange c;
    if (a > b) return c;
    const long N = static_cast<long>(nodes.size());
    checkProbTRange(N, a, b);
    const long n = (N + 1) / 2;
    const BeforeMove before{nodes, from, to, oldTime};
    auto now = [&](int i) { return nodes[static_cast<std::size_t>(i)]->time; };
    // Only the intervals that end at the positions the node left, crossed or
    // reached, and the one just above them, changed. Their ln(lambda) terms
    // cancel; lambda falls by k - 1 from one position to the next. The times
    // before the move are read as BeforeMove reads them, one run of
    // positions at a time: up to the node's old place, across the nodes it
    // crossed (each one place off), and beyond.
    const int lo = std::max(std::min(from, to), a);
    const int hi = std::min(std::max(from, to) + 1, b);
    long k = 2 * n - lo;
    double lambda = static_cast<double>(k * (k - 1) / 2);
    double oldBelow = now(lo - 1);
    double nowBelow = oldBelow;
    auto add = [&](double oldAt, double nowAt) {
        c.change += lambda * ((oldAt - oldBelow) - (nowAt - nowBelow));
        oldBelow = oldAt;
        nowBelow = nowAt;
        lambda -= static_cast<double>(k - 1);
        --k;
    };
    auto addMoved = [&](int& i) {
        if (i == from && i <= hi) {
            add(oldTime, now(i));
            ++i;
        }
    };
    int i = lo;
    if (from <= to) {
        addMoved(i);
        for (; i <= std::min(to, hi); ++i) add(nowBelow, now(i));
    } else {
        for (; i < from && i <= hi; ++i) add(now(i + 1), now(i));
        addMoved(i);
    }
    for (; i <= hi; ++i) {
        const double at = now(i);
        add(at, at);
    }
    const int terms = 2 * std::max(hi - lo + 1, 0);
    // Each sum probT forms over the window rounds by at most about m u times
    // the sum of its terms' sizes (m terms, u the unit roundoff), and so does
    // the change above over its own terms. Times are in order in both lists,
    // so no term exceeds ln(lambda_a) + lambda_a times its interval, lambda_a
    // being the largest rate in the window: the sizes add up to at most
    // m ln(lambda_a) + lambda_a (t_b - t_{a-1}).
    const long kA = 2 * n - a;
    const double lambdaA = static_cast<double>(kA * (kA - 1) / 2);
    const double top = std::max(now(b), before(b));
    const double m = b - a + 1;
    c.sizes = 1.01 * (m * logRate(kA) + lambdaA * (top - now(a - 1)));
    const double unit = std::numeric_limits<double>::epsilon() / 2;
    // The change, formed from the intervals alone, leaves out the rounding of
    // each term's own subtraction, which the full sums keep: at most about
    // 2u times the size of each term it touches.
    c.error = 1.01 * (2 * (m + 1) + 3 * terms + 12) * unit * c.sizes;
    return c;
}
