#include "proposals/phase_topology.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/error.h"
#include "proposals/chain_copy.h"
#include "proposals/dictionary.h"
#include "proposals/haplolist.h"
#include "proposals/metropolis.h"
#include "proposals/move.h"
#include "proposals/node_values.h"
#include "proposals/p7_workspace.h"
#include "proposals/run_context.h"
#include "proposals/upward.h"
#include "random/rng.h"

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

using AttachMemo = std::vector<AttachFactorsP7>;

// The number of positions first..last (within both) at which two
// sequences agree, eight at a time: a byte of two words' difference is zero
// where they agree.
int agreeingMarkers(const std::string& x, const std::string& y, int first, int last) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    auto agreeing = [&](int at, std::uint64_t keep) {
        std::uint64_t u, v;
        std::memcpy(&u, x.data() + at, sizeof u);
        std::memcpy(&v, y.data() + at, sizeof v);
        const std::uint64_t d = u ^ v;
        // 1 in each byte that differs, then the bytes added up.
        const std::uint64_t differ = ((((d & kLow7) + kLow7) | d) & ~kLow7) >> 7;
        const std::uint64_t agreeFlags = (differ ^ kOnes) & keep;
        return static_cast<int>((agreeFlags * kOnes) >> 56);
    };
    const int size = static_cast<int>(std::min(x.size(), y.size()));
    int agree = 0;
    int j = first;
    for (; j + 7 <= last; j += 8) agree += agreeing(j, kOnes);
    const int rest = last - j + 1;
    if (rest <= 0) return agree;
    if (j + 8 <= size) return agree + agreeing(j, kOnes >> (8 * (8 - rest)));
    if (last - 7 >= 0) return agree + agreeing(last - 7, kOnes << (8 * (8 - rest)));
#else
    int agree = 0;
    int j = first;
#endif
    for (; j <= last; ++j) agree += x[static_cast<std::size_t>(j)] == y[static_cast<std::size_t>(j)];
    return agree;
}

// b^n for n >= 0 by squaring.
double powerOf(double b, int n) {
    double r = 1;
    for (; n > 0; n >>= 1, b *= b)
        if (n & 1) r *= b;
    return r;
}

// ln of the weight, and the weight itself in `weight` (formed from the
// factors without a logarithm, so that the normalising sum needs no
// exponential).
double logAttachWeight(const treeNode* m, const treeNode* x, const std::vector<int>& flankMarkers,
                       double theta, AttachMemo* memo, double& weight) {
    constexpr double kFloor = 0.000001;
    if (x->zLeft < 2 && x->zRight < 2) {
        weight = kFloor;
        return std::log(kFloor);
    }
    const int size = static_cast<int>(std::min(m->seq.size(), x->seq.size()));
    const int first = std::max(flankMarkers[0] - x->zLeft + 2, 0);
    const int last = std::min(flankMarkers[1] + x->zRight - 2, size - 1);
    const bool hasParent = x->parent != nullptr;
    const double parentTime = hasParent ? x->parent->time : 0;
    AttachFactorsP7* f = memo && x->id >= 1 && static_cast<std::size_t>(x->id) <= memo->size()
                             ? &(*memo)[static_cast<std::size_t>(x->id - 1)]
                             : nullptr;
    double same, differ, plus, minus;
    if (f && f->set && f->hasParent == hasParent && f->xTime == x->time &&
        f->mTime == m->time && f->parentTime == parentTime && f->theta == theta) {
        same = f->same;
        differ = f->differ;
        plus = f->plus;
        minus = f->minus;
    } else {
        const double t = hasParent ? (std::max(x->time, m->time) + parentTime) / 2 : x->time + 1;
        const double e = std::exp(-theta / 2 * ((t - m->time) + (t - x->time)));
        // Each marker's chance of agreeing or not over the path, divided by
        // the 1/2 of unrelated sequences: a perfect match over many markers
        // then outweighs a node that carries few, which the plain chances
        // (each at most 1) would not allow.
        plus = 1 + e;
        minus = 1 - e;
        same = std::log(plus);
        differ = std::log(minus);
        if (f)
            *f = {true, hasParent, theta, x->time, parentTime, m->time, same, differ, plus, minus};
    }
    if (first > last) {
        weight = 1;
        return 0;
    }
    const int agree = agreeingMarkers(m->seq, x->seq, first, last);
    const int disagree = last - first + 1 - agree;
    // Left 0 (so that the sum is formed from the logarithms) where a factor
    // would lose its precision below the normal numbers.
    const double below = powerOf(minus, disagree);
    weight = below >= std::numeric_limits<double>::min() ? powerOf(plus, agree) * below : 0;
    return agree * same + disagree * differ;
}

// Also the weights themselves in `probabilities`, normalised when `draw`.
void selectOtherNodeP7With(std::vector<double>& logWeights, std::vector<treeNode*>& candidates,
                           const std::vector<treeNode*>& nodes, const treeNode* moved,
                           const std::vector<int>& flankMarkers, double theta,
                           const treeNode* excluded, AttachMemo* memo,
                           std::vector<double>& probabilities, bool draw,
                           double* logSumOut = nullptr) {
    logWeights.resize(nodes.size());
    candidates.resize(nodes.size());
    probabilities.resize(nodes.size());
    const treeNode* movedParent = moved->parent;
    // The node that will be the excluded node's parent once the moved node
    // is cut off: regrafting above it would let the second move change the
    // first leaf's sibling, and no reverse could follow.
    const treeNode* q = nullptr;
    if (excluded) {
        q = excluded->parent;
        if (q == movedParent) q = q->parent;
    }
    std::size_t count = 0;
    for (treeNode* x : nodes) {
        if (x == moved || x == movedParent || x == excluded || (excluded && x == q)) continue;
        candidates[count] = x;
        logWeights[count] =
            logAttachWeight(moved, x, flankMarkers, theta, memo, probabilities[count]);
        ++count;
    }
    logWeights.resize(count);
    candidates.resize(count);
    probabilities.resize(count);
    if (candidates.empty()) return;
    // The sum of the weights themselves, where every one is a normal number
    // and so is their sum; otherwise from the logarithms, scaled by the
    // largest.
    double sum = 0;
    bool plain = true;
    for (double w : probabilities) {
        plain = plain && w >= std::numeric_limits<double>::min() &&
                w <= std::numeric_limits<double>::max();
        sum += w;
    }
    double logSum;
    if (plain && sum <= std::numeric_limits<double>::max()) {
        logSum = std::log(sum);
    } else {
        const double top = *std::max_element(logWeights.begin(), logWeights.end());
        sum = 0;
        for (std::size_t k = 0; k < logWeights.size(); ++k) {
            probabilities[k] = std::exp(logWeights[k] - top);
            sum += probabilities[k];
        }
        logSum = top + std::log(sum);
    }
    // A caller that reads one weight subtracts the normaliser itself.
    if (logSumOut)
        *logSumOut = logSum;
    else
        for (double& w : logWeights) w -= logSum;
    if (draw)
        for (double& p : probabilities) p /= sum;
}

// The two states of a move in the one genealogy: the records of the nodes
// the move changes as they were (kept before each change) and the list
// order, so that either state can be shown in place, and the old one is put
// back unless the move is kept: on rejection, on "no move", on any error.
class MoveStatesP7 {
public:
    MoveStatesP7(std::vector<treeNode*>& nodes, P7Workspace& workspace)
        : nodes_(nodes),
          journal_(workspace.moveJournal),
          order_(workspace.order),
          newOrder_(workspace.newOrder) {
        journal_.clear();
        order_.assign(nodes.begin(), nodes.end());
    }
    MoveStatesP7(const MoveStatesP7&) = delete;
    MoveStatesP7& operator=(const MoveStatesP7&) = delete;
    ~MoveStatesP7() {
        if (!kept_) restoreOld();
    }
    NodeJournal& journal() { return journal_; }
    // While the proposed state is shown and before the list is sorted again
    // (ids are the same in both states until then): the node as it was
    // before the move, given the records of a replay made since on the
    // proposed state.
    const treeNode* oldView(const treeNode* x, const NodeJournal& replay) const {
        if (const treeNode* record = journal_.recordOf(x)) return record;
        if (const treeNode* record = replay.recordOf(x)) return record;
        return x;
    }
    // The old records and list order in place, the proposed ones kept.
    void showOld() {
        if (showingOld_) return;
        journal_.exchange();
        newOrder_.assign(nodes_.begin(), nodes_.end());
        putOrder(order_);
        showingOld_ = true;
    }
    // The proposed records and list order back in place.
    void showNew() {
        if (!showingOld_) return;
        journal_.exchange();
        putOrder(newOrder_);
        showingOld_ = false;
    }
    void restoreOld() { showOld(); }
    void keepNew() { kept_ = true; }
    // After a move left with its old state shown: the proposed state in place.
    static void showNewOf(std::vector<treeNode*>& nodes, P7Workspace& workspace) {
        workspace.moveJournal.exchange();
        for (std::size_t k = 0; k < nodes.size(); ++k) {
            if (nodes[k] == workspace.newOrder[k]) continue;
            nodes[k] = workspace.newOrder[k];
            nodes[k]->id = static_cast<int>(k) + 1;
        }
    }

private:
    // A list order with the ids it gives: a node whose place changed takes
    // the id of its new place (the others, and the kept records, have theirs).
    void putOrder(const std::vector<treeNode*>& order) {
        for (std::size_t k = 0; k < nodes_.size(); ++k) {
            if (nodes_[k] == order[k]) continue;
            nodes_[k] = order[k];
            nodes_[k]->id = static_cast<int>(k) + 1;
        }
    }
    std::vector<treeNode*>& nodes_;
    NodeJournal& journal_;
    std::vector<treeNode*>& order_;
    std::vector<treeNode*>& newOrder_;
    bool showingOld_ = false;
    bool kept_ = false;
};

// One regraft of the move, drawn: the new sibling and the new time of the
// moved parent; returns ln of their probability.
double regraftP7(std::vector<treeNode*>& nodes, treeNode* moved, const treeNode* excluded,
                 const std::vector<int>& flankMarkers, double theta, treeNode*& chosen,
                 double& logTime, P7Workspace& workspace, NodeJournal& journal) {
    std::vector<double>& logWeights = workspace.logWeights;
    std::vector<treeNode*>& candidates = workspace.candidates;
    double logSum = 0;
    selectOtherNodeP7With(logWeights, candidates, nodes, moved, flankMarkers, theta, excluded,
                          &workspace.attach, workspace.probabilities, true, &logSum);
    chosen = nullptr;
    if (candidates.empty()) return kMinusInf;
    const int l = samplePMF(workspace.probabilities);
    if (l < 0) fail("ERROR: Could not draw the new sibling in the haplotype update");
    chosen = candidates[static_cast<std::size_t>(l)];
    journal.keepRegraft(moved, chosen);
    topologyChangeP7(moved, chosen);
    logTime = std::log(updateT(true, moved->parent));
    return (logWeights[static_cast<std::size_t>(l)] - logSum) + logTime;
}

// The same regraft scored for a given new sibling and parent time: ln of
// its probability, -inf when the chain could not make it.
double regraftScoreP7(const std::vector<treeNode*>& order, treeNode* moved,
                      const treeNode* excluded, treeNode* target, double time,
                      const std::vector<int>& flankMarkers, double theta, double& logTime,
                      P7Workspace& workspace) {
    logTime = 0;
    std::vector<double>& logWeights = workspace.logWeights;
    std::vector<treeNode*>& candidates = workspace.candidates;
    double logSum = 0;
    selectOtherNodeP7With(logWeights, candidates, order, moved, flankMarkers, theta, excluded,
                          &workspace.attach, workspace.probabilities, false, &logSum);
    const auto at = std::find(candidates.begin(), candidates.end(), target);
    if (at == candidates.end()) return kMinusInf;
    double logQ = logWeights[static_cast<std::size_t>(at - candidates.begin())] - logSum;
    topologyChangeP7(moved, target);
    treeNode* p = moved->parent;
    const double lo = std::max(p->child1->time, p->child2->time);
    const double hi = p->parent ? p->parent->time : std::numeric_limits<double>::infinity();
    if (!(time >= lo && time <= hi)) return kMinusInf;
    changeT(p, time);
    logTime = std::log(updateT(false, p));
    return logQ + logTime;
}

bool sameShape(const treeNode* x, const treeNode* y) {
    auto id = [](const treeNode* v) { return v ? v->id : 0; };
    return id(x->parent) == id(y->parent) && id(x->child1) == id(y->child1) &&
           id(x->child2) == id(y->child2) && x->time == y->time;
}

// Whether two lists without repeats hold the same nodes by id.
bool sameIds(const std::vector<treeNode*>& x, const std::vector<treeNode*>& y,
             P7Workspace& workspace) {
    if (x.size() != y.size()) return false;
    P7Workspace::NodeSet inX = workspace.newSet(3, 0);
    for (const treeNode* v : x) inX.add(v);
    for (const treeNode* v : y)
        if (!inX.has(v)) return false;
    return true;
}

// The nodes whose terms a move changes: the walk, and each child off the
// walk whose parent's sequence was drawn again, since its sequence term
// changes too.
void termNodesP7(const std::array<treeNode*, 6>& starts, std::size_t nodes,
                 P7Workspace& workspace, std::vector<const treeNode*>& terms) {
    P7Workspace::NodeSet listed = workspace.newSet(2, nodes);
    walkNodesP7(starts, listed, terms);
    const std::size_t walked = terms.size();
    for (std::size_t k = 0; k < walked; ++k)
        for (const treeNode* c : {terms[k]->child1, terms[k]->child2})
            if (c && listed.insert(c)) terms.push_back(c);
}

// Whether a node's terms come out the same in two states, given the node
// (x, y) and its parent's sequence (xAbove, yAbove; null at the root) in
// each: every value they are computed from is equal.
bool sameRInputs(const treeNode* x, const treeNode* y) {
    return x->rLeft == y->rLeft && x->rRight == y->rRight && x->zLeft == y->zLeft &&
           x->zRight == y->zRight && x->branchLength == y->branchLength;
}
// probSi reads the parent's sequence only at the markers the branch passes
// down within the node's z range, markers f - m + 2 to g + m' - 2 for m the
// smaller of the left R and z values and m' of the right.
bool sameSInputs(const treeNode* x, const std::string* xAbove, const treeNode* y,
                 const std::string* yAbove, const std::vector<int>& flankMarkers) {
    if (!xAbove != !yAbove || !sameRInputs(x, y) || x->seq != y->seq) return false;
    if (!xAbove || xAbove == yAbove) return true;
    if (xAbove->size() != yAbove->size()) return false;
    const int size = static_cast<int>(xAbove->size());
    const int from = std::max(flankMarkers[0] - std::min(x->rLeft, x->zLeft) + 2, 0);
    const int to = std::min(flankMarkers[1] + std::min(x->rRight, x->zRight) - 2, size - 1);
    return from > to || std::memcmp(xAbove->data() + from, yAbove->data() + from,
                                    static_cast<std::size_t>(to - from + 1)) == 0;
}

// The terms of probP7_major for the listed nodes, as probSi and probRi give
// them. With `proposed` (when the old state is shown and the journal holds
// the proposed records), a node whose inputs are the same in the proposed
// state takes the terms computed there: the same function of the same
// values.
void termLogsP7(const std::vector<const treeNode*>& terms, double theta, double rho,
                P7Workspace& workspace, std::vector<TermLogsP7>& logs,
                const NodeJournal* proposed) {
    logs.resize(terms.size());
    TermsById& byId = workspace.termsById;
    if (!proposed) byId.clear();
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const treeNode* x = terms[k];
        TermLogsP7& t = logs[k];
        t.hasParent = x->parent != nullptr;
        t.inner = x->child1 != nullptr;
        bool haveS = false, haveR = false;
        if (proposed) {
            const TermsById::Entry* kept = byId.find(x);
            if (kept) {
                const treeNode* then = proposed->recordOf(x);
                if (!then) then = x;
                const treeNode* above = then->parent;
                const treeNode* aboveThen = above ? proposed->recordOf(above) : nullptr;
                if (above && !aboveThen) aboveThen = above;
                if (sameSInputs(x, x->parent ? &x->parent->seq : nullptr, then,
                                aboveThen ? &aboveThen->seq : nullptr,
                                *workspace.factors.flankMarkers)) {
                    t.s = kept->s;
                    haveS = true;
                }
                if (t.hasParent && kept->hasParent && sameRInputs(x, then)) {
                    t.r = kept->r;
                    haveR = true;
                }
            }
        }
        if (!haveS) t.s = probSi(x, theta, workspace.factors);
        if (t.hasParent && !haveR) t.r = probRi(x, rho, workspace.layout);
        if (!proposed) byId.put(x, t.s, t.r, t.hasParent);
    }
}

// probP7_major from the terms, summed in its order.
double sumP7(const std::vector<treeNode*>& nodes, const std::vector<TermLogsP7>& logs, int lo,
             int hi) {
    // The terms multiplied, a logarithm taken whenever the product could
    // leave the normal numbers.
    double sum = probT(nodes, lo, hi);
    double product = 1;
    auto times = [&](double p) {
        if (!(p >= 1e-280)) {
            sum += std::log(product) + std::log(p);
            product = 1;
            return;
        }
        product *= p;
        if (product < 1e-280) {
            sum += std::log(product);
            product = 1;
        }
    };
    for (const TermLogsP7& t : logs) {
        times(t.s);
        if (t.hasParent) times(t.r);
    }
    return sum + std::log(product);
}

// probP7_major's terms in four sums: leaves' sequences, the tree prior,
// inner sequences, R values.
std::array<double, 4> partsP7(const std::vector<treeNode*>& nodes,
                              const std::vector<TermLogsP7>& logs, int lo, int hi) {
    std::array<double, 4> parts{0, probT(nodes, lo, hi), 0, 0};
    for (const TermLogsP7& t : logs) {
        parts[t.inner ? 2 : 0] += std::log(t.s);
        if (t.hasParent) parts[3] += std::log(t.r);
    }
    return parts;
}

}  // namespace

void selectOtherNodeP7(std::vector<double>& logWeights, std::vector<treeNode*>& candidates,
                       const std::vector<treeNode*>& nodes, const treeNode* moved,
                       const std::vector<int>& flankMarkers, double theta,
                       const treeNode* excluded) {
    std::vector<double> weights;
    selectOtherNodeP7With(logWeights, candidates, nodes, moved, flankMarkers, theta, excluded,
                          nullptr, weights, false);
}

double topologyChangeP7(treeNode* moved, treeNode* newSibling) {
    treeNode* p = moved->parent;
    treeNode* s = siblingOf(moved);
    if (newSibling == s) return newSibling->branchLength;
    treeNode* g = p->parent;
    treeNode* o = newSibling->parent;
    regraftParent(moved, newSibling);
    s->branchLength = g ? g->time - s->time : 0;
    p->branchLength = o ? o->time - p->time : 0;
    moved->branchLength = p->time - moved->time;
    newSibling->branchLength = p->time - newSibling->time;
    return newSibling->branchLength;
}

const treeNode* returnPointP7(const treeNode* a, const treeNode* b) {
    const treeNode* s = siblingOf(a);
    if (s == b) return a->parent->parent ? siblingOf(a->parent) : nullptr;
    if (s == b->parent) return siblingOf(b);
    return s;
}

double probP7_major(const std::array<treeNode*, 6>& starts, const std::vector<treeNode*>& nodes,
                    double theta, double rho, const std::vector<int>& flankMarkers,
                    int focalPoint, const std::vector<double>& locations,
                    const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs, int lo, int hi) {
    P7Workspace workspace;
    workspace.prepare(flankMarkers, locations, focalPoint, alleleFreqs, haploFreqs,
                      nodes.empty() ? 0 : static_cast<int>(nodes[0]->seq.size()));
    termNodesP7(starts, nodes.size(), workspace, workspace.terms);
    std::vector<TermLogsP7> logs;
    termLogsP7(workspace.terms, theta, rho, workspace, logs, nullptr);
    return sumP7(nodes, logs, lo, hi);
}

namespace {

// What one move shares between its forward proposal, its reverse replay and
// its ratio: the genealogy in its two states, the dictionary's draw, the two
// leaves and where they return to.
struct MoveP7 {
    std::vector<treeNode*>& nodes;
    P7Workspace& workspace;
    MoveStatesP7& states;
    const DictionaryDraw& pick;
    const std::vector<int>& flankMarkers;
    double theta, rho;
    int n, N;
    treeNode* a;
    treeNode* b;
    const treeNode* tA;
    const treeNode* tB;
    double oldTimeA, oldTimeB;
};

// The forward proposal: A, then B, regrafted; then the values above them.
struct ForwardP7 {
    double logQfwd = 0;
    double times[2] = {0, 0};
    double regraft = 0;  // ln q of the two regrafts
    std::array<treeNode*, 6> starts{};
    treeNode* nA = nullptr;
    treeNode* nB = nullptr;
};

// False when no move exists from here.
bool forwardP7(MoveP7& m, ForwardP7& f) {
    std::vector<treeNode*>& nodes = m.nodes;
    P7Workspace& workspace = m.workspace;
    NodeJournal& journal = m.states.journal();
    const DictionaryDraw& pick = m.pick;
    treeNode* a = m.a;
    treeNode* b = m.b;
    double logQfwd = pick.logForward;
    treeNode* sA = siblingOf(a);
    if (workspace.attach.size() < nodes.size()) workspace.attach.resize(nodes.size());
    logQfwd += regraftP7(nodes, a, b, m.flankMarkers, m.theta, f.nA, f.times[0], workspace,
                         journal);
    if (!f.nA) return false;
    treeNode* uB = siblingOf(b);
    logQfwd += regraftP7(nodes, b, nullptr, m.flankMarkers, m.theta, f.nB, f.times[1], workspace,
                         journal);
    if (!f.nB) return false;
    f.regraft = logQfwd - pick.logForward;
    f.starts = {a, b, f.nA, f.nB, sA, uB};
    // The walk changes its own nodes and their parents' z values (its nodes
    // too).
    {
        P7Workspace::NodeSet walked = workspace.newSet(2, nodes.size());
        walkNodesP7(f.starts, walked, workspace.terms);
        for (const treeNode* x : workspace.terms) journal.keep(nodes[static_cast<std::size_t>(x->id - 1)]);
    }
    UpwardWalk& forward = workspace.walks[0];
    updateUpTree(true, f.starts, m.rho, m.theta, workspace, forward, true, false);
    logQfwd += forward.logSequences + forward.logRValues;
    f.logQfwd = logQfwd;
    return true;
}

// The reverse choices: the move the chain would make from the proposed state
// back to the present one, replayed on the proposed state carrying the old
// pair, each parent given its old time before the next choice. It must
// rebuild the present genealogy, and its own reverse must be the forward
// move; otherwise the chain cannot go back this way (false).
struct ReverseP7 {
    double logQrev = 0;  // without the upward walk's part, added by the ratio
    double times[2] = {0, 0};
    double regraft = 0;
    std::array<treeNode*, 6> starts{};
};

bool replayReverseP7(MoveP7& m, const ForwardP7& f, ReverseP7& r) {
    std::vector<treeNode*>& nodes = m.nodes;
    P7Workspace& workspace = m.workspace;
    const DictionaryDraw& pick = m.pick;
    treeNode* a = m.a;
    treeNode* b = m.b;
    const int n = m.n, N = m.N;
    double logQrev = pick.logReverse;
    bool reversible = m.tA && returnPointP7(a, b) == f.nA && siblingOf(b) == f.nB;
    if (reversible) {
        // The replay's changes are kept and put back after it (the list still
        // holds the nodes by id: it is sorted only below).
        NodeJournal& replay = workspace.replayJournal;
        replay.clear();
        auto revOf = [&](const treeNode* x) { return nodes[static_cast<std::size_t>(x->id - 1)]; };
        // The proposed state's own list order, as the chain would see it.
        std::vector<treeNode*>& order = workspace.replayOrder;
        order.assign(nodes.begin(), nodes.end());
        // A stable sort by time, by insertion: only the two moved parents
        // are out of place.
        for (int k = n + 1; k < N; ++k) {
            treeNode* x = order[static_cast<std::size_t>(k)];
            int j = k - 1;
            for (; j >= n && order[static_cast<std::size_t>(j)]->time > x->time; --j)
                order[static_cast<std::size_t>(j + 1)] = order[static_cast<std::size_t>(j)];
            order[static_cast<std::size_t>(j + 1)] = x;
        }
        treeNode* ra = a;
        treeNode* rb = b;
        replay.keepRegraft(ra, revOf(m.tA));
        replay.keep(rb);
        changeS(ra, pick.oldLeaves[0]);
        changeS(rb, pick.oldLeaves[1]);
        treeNode* sA2 = siblingOf(ra);
        logQrev += regraftScoreP7(order, ra, rb, revOf(m.tA), m.oldTimeA, m.flankMarkers, m.theta,
                                  r.times[0], workspace);
        treeNode* uB2 = siblingOf(rb);
        if (std::isfinite(logQrev)) {
            replay.keepRegraft(rb, revOf(m.tB));
            logQrev += regraftScoreP7(order, rb, nullptr, revOf(m.tB), m.oldTimeB, m.flankMarkers,
                                      m.theta, r.times[1], workspace);
        }
        for (int k = 0; k < N && std::isfinite(logQrev); ++k) {
            const treeNode* x = nodes[static_cast<std::size_t>(k)];
            if (!sameShape(x, m.states.oldView(x, replay))) logQrev = kMinusInf;
        }
        replay.exchange();
        reversible = std::isfinite(logQrev);
        r.starts = {a, b, revOf(m.tA), revOf(m.tB), sA2, uB2};
    }
    r.regraft = logQrev - pick.logReverse;
    r.logQrev = logQrev;
    return reversible;
}

// The ratio: the new side on the proposed state, its list sorted; then the
// old side on the old state, put back in place, where a rejected move leaves
// it. False when the reverse upward walk is not the forward one's.
bool ratioP7(MoveP7& m, const ForwardP7& f, const ReverseP7& r, bool wantParts,
             MoveRatioP7& parts) {
    std::vector<treeNode*>& nodes = m.nodes;
    P7Workspace& workspace = m.workspace;
    const DictionaryDraw& pick = m.pick;
    const int n = m.n, N = m.N;
    const UpwardWalk& forward = workspace.walks[0];
    double logQrev = r.logQrev;
    // The terms by node are taken before the sort, which changes ids; the
    // tree prior reads the sorted list.
    termNodesP7(f.starts, nodes.size(), workspace, workspace.terms);
    std::vector<TermLogsP7>& logs = workspace.termLogs;
    termLogsP7(workspace.terms, m.theta, m.rho, workspace, logs, nullptr);
    sortNodePtrs(nodes);
    const double gNew = sumP7(nodes, logs, n, N - 1);
    std::array<double, 4> pNew{};
    if (wantParts) pNew = partsP7(nodes, logs, n, N - 1);
    m.states.showOld();
    UpwardWalk& back = workspace.walks[1];
    updateUpTree(false, r.starts, m.rho, m.theta, workspace, back, false, true);
    logQrev += back.logSequences + back.logRValues;
    if (!sameIds(back.visited, forward.visited, workspace) ||
        !sameIds(back.redrawn, forward.redrawn, workspace))
        return false;
    termNodesP7(r.starts, nodes.size(), workspace, workspace.terms);
    termLogsP7(workspace.terms, m.theta, m.rho, workspace, logs, &m.states.journal());
    const double gOld = sumP7(nodes, logs, n, N - 1);
    parts.logTarget = gNew - gOld;
    parts.logProposal = logQrev - f.logQfwd;
    if (wantParts) {
        const std::array<double, 4> pOld = partsP7(nodes, logs, n, N - 1);
        parts.parts = true;
        parts.individual = pick.individual;
        parts.oldPair = pick.oldPair;
        parts.newPair = pick.newPair;
        parts.redrawn = static_cast<int>(forward.redrawn.size());
        parts.targetLeaves = pNew[0] - pOld[0];
        parts.targetTree = pNew[1] - pOld[1];
        parts.targetSequences = pNew[2] - pOld[2];
        parts.targetRValues = pNew[3] - pOld[3];
        const double timesFwd = f.times[0] + f.times[1];
        const double timesRev = r.times[0] + r.times[1];
        parts.proposalPair = pick.logReverse - pick.logForward;
        parts.proposalTimes = timesRev - timesFwd;
        parts.proposalRegraft = (r.regraft - timesRev) - (f.regraft - timesFwd);
        parts.proposalSequences = back.logSequences - forward.logSequences;
        parts.proposalRValues = back.logRValues - forward.logRValues;
    }
    return true;
}

}  // namespace

MoveProposal proposeP7_topo(const RunContext& context, ChainCopy& copy, MoveRatioP7* ratio,
                            PairScoreCache* scores) {
    CopyState& x = copy.state;
    std::vector<treeNode*>& nodes = x.genealogy.nodes;
    const std::vector<genoNode>& genos = context.geno->genos;
    const HaploFreqs& haploFreqs = context.haploFreqs;
    const AlleleFreqs& alleleFreqs = context.alleleFreqs;
    const double theta = x.theta, rho = x.rho;
    const std::vector<int>& flankMarkers = context.flankMarkers;
    const std::vector<double>& locations = context.locations;
    const int focalPoint = context.focalPoint;
    std::vector<double>& pairWeights = x.pairWeights;
    const PairIndex& pairIndex = context.geno->pairIndex;
    std::vector<int>& currentPair = x.currentPair;
    bool& phaseChanged = x.phaseChanged;
    HaploPair& newPair = x.newPair;
    P7Workspace& workspace = copy.p7;
    const MoveProposal none = MoveProposal::refused(MoveStatus::noMove);
    const int N = static_cast<int>(nodes.size());
    const int n = (N + 1) / 2;
    if (n < 3) return none;
    workspace.prepare(flankMarkers, locations, focalPoint, alleleFreqs, haploFreqs,
                      static_cast<int>(nodes[0]->seq.size()));
    workspace.bindNodes(nodes);

    DictionaryDraw pick;
    if (updateS_dict(pick, nodes, genos, theta, pairWeights, pairIndex, currentPair,
                     phaseChanged, scores) == 0)
        return none;
    const genoNode& person = genos[static_cast<std::size_t>(pick.individual)];
    treeNode* a = nodes[static_cast<std::size_t>(person.hap1)];
    treeNode* b = nodes[static_cast<std::size_t>(person.hap2)];

    // The leaves carry the new pair already; their old records carry the old.
    MoveStatesP7 states(nodes, workspace);
    NodeJournal& journal = states.journal();
    journal.keep(a);
    journal.keep(b);
    changeS(journal.recordOf(a), pick.oldLeaves[0]);
    changeS(journal.recordOf(b), pick.oldLeaves[1]);
    // Where the leaves go back to and their parents' times, read before the
    // genealogy changes.
    MoveP7 move{nodes, workspace, states, pick, flankMarkers, theta, rho, n, N, a, b,
                returnPointP7(a, b), siblingOf(b), a->parent->time, b->parent->time};

    ForwardP7 forward;
    if (!forwardP7(move, forward)) return none;
    ReverseP7 reverse;
    MoveRatioP7 parts;
    if (!replayReverseP7(move, forward, reverse) ||
        !ratioP7(move, forward, reverse, ratio && ratio->parts, parts)) {
        if (ratio) *ratio = {0, kMinusInf};
        return MoveProposal::refused(MoveStatus::rejected);
    }
    if (ratio) *ratio = parts;
    // The old state stays shown until the decision; its records and list
    // order are the workspace's, which outlives this call.
    states.keepNew();
    MoveProposal proposal;
    proposal.status = MoveStatus::proposed;
    proposal.logTarget = parts.logTarget;
    proposal.logReverse = parts.logProposal;
    proposal.settle = [&nodes, &workspace, &phaseChanged, &newPair, a, b](bool accepted) {
        if (!accepted) return;
        MoveStatesP7::showNewOf(nodes, workspace);
        phaseChanged = true;
        newPair = {a->seq, b->seq};
    };
    return proposal;
}

int updateP7_topo(std::vector<treeNode*>& nodes, const std::vector<genoNode>& genos,
                  const HaploFreqs& haploFreqs, const AlleleFreqs& alleleFreqs, double theta,
                  double rho, const std::vector<int>& flankMarkers,
                  const std::vector<double>& locations, int focalPoint,
                  std::vector<double>& pairWeights, const PairIndex& pairIndex,
                  std::vector<int>& currentPair, bool& phaseChanged, HaploPair& newPair,
                  MoveRatioP7* ratio, double beta, PairScoreCache* scores,
                  P7Workspace* kept) {
    GenotypeRun geno;
    geno.genos = genos;
    geno.pairIndex = pairIndex;
    RunContext context =
        markerContext(flankMarkers, locations, focalPoint, haploFreqs, alleleFreqs);
    context.geno = &geno;
    LentCopy lent(nodes, theta, rho);
    CopyState& x = lent.copy.state;
    // The caller's phase state and workspace are the copy's for the call,
    // and go back also when the move throws.
    auto trade = [&] {
        std::swap(pairWeights, x.pairWeights);
        std::swap(currentPair, x.currentPair);
        std::swap(phaseChanged, x.phaseChanged);
        std::swap(newPair, x.newPair);
        if (kept) std::swap(*kept, lent.copy.p7);
    };
    trade();
    struct TradeBack {
        decltype(trade)& back;
        ~TradeBack() { back(); }
    } tradeBack{trade};
    return stepMove(beta, [&] { return proposeP7_topo(context, lent.copy, ratio, scores); });
}

// The entry of the table of update types.
MoveProposal proposeP7_topo(const RunContext& r, ChainCopy& c) {
    CopyState& x = c.state;
    MoveProposal p = proposeP7_topo(r, c, nullptr, &x.pairScores);
    growHaploList(r, x, p, true);
    return p;
}
