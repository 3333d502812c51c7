#include "reference_posterior.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <utility>

#include <gsl/gsl_integration.h>

namespace {

// ---- Histories and topologies -------------------------------------------

void extendHistories(History& partial, std::vector<int>& lineages, std::vector<History>& out) {
    if (lineages.size() == 1) {
        out.push_back(partial);
        return;
    }
    const int next = partial.leaves + static_cast<int>(partial.joins.size());
    const std::vector<int> before = lineages;
    for (std::size_t a = 0; a < before.size(); ++a)
        for (std::size_t b = a + 1; b < before.size(); ++b) {
            partial.joins.push_back({before[a], before[b]});
            lineages.clear();
            for (std::size_t k = 0; k < before.size(); ++k)
                if (k != a && k != b) lineages.push_back(before[k]);
            lineages.push_back(next);
            extendHistories(partial, lineages, out);
            partial.joins.pop_back();
        }
    lineages = before;
}

// (smallest leaf id, nested form) of a subtree.
std::pair<int, std::string> canonical(int v, const History& h) {
    if (v < h.leaves) return {v + 1, std::to_string(v + 1)};
    const auto& join = h.joins[v - h.leaves];
    auto a = canonical(join[0], h);
    auto b = canonical(join[1], h);
    if (b.first < a.first) std::swap(a, b);
    return {a.first, "(" + a.second + "," + b.second + ")"};
}

std::pair<int, std::string> canonical(const treeNode* v) {
    if (!v->child1) return {v->id, std::to_string(v->id)};
    auto a = canonical(v->child1);
    auto b = canonical(v->child2);
    if (b.first < a.first) std::swap(a, b);
    return {a.first, "(" + a.second + "," + b.second + ")"};
}

// ---- Data probability at fixed times --------------------------------------

// The genealogy of one history at given join times.
struct Layout {
    int n = 0;
    int size = 0;  // 2n - 1; the root is the last node
    std::vector<int> parent;
    std::vector<std::array<int, 2>> children;
    std::vector<double> branch;  // above each node but the root
};

void layOut(const History& h, const std::vector<double>& times, Layout& g) {
    g.n = h.leaves;
    g.size = 2 * g.n - 1;
    g.parent.assign(g.size, -1);
    g.children.assign(g.size, {-1, -1});
    for (int i = 0; i < g.n - 1; ++i) {
        const int v = g.n + i;
        g.children[v] = h.joins[i];
        g.parent[h.joins[i][0]] = v;
        g.parent[h.joins[i][1]] = v;
    }
    auto time = [&](int v) { return v < g.n ? 0.0 : times[v - g.n]; };
    g.branch.assign(g.size, 0.0);
    for (int v = 0; v < g.size - 1; ++v) g.branch[v] = time(g.parent[v]) - time(v);
}

// The markers of one side, counted outward from the focal point.
struct SideMarkers {
    bool left = true;
    std::vector<int> index;       // index[k] is the marker index of side marker k, k >= 1
    std::vector<double> distance;  // distance[0] = 0
    int count() const { return static_cast<int>(index.size()) - 1; }
};

SideMarkers sideMarkers(const ReferenceData& data, bool left) {
    SideMarkers s;
    s.left = left;
    s.index.push_back(-1);
    s.distance.push_back(0.0);
    const int markers = static_cast<int>(data.locations.size());
    if (left) {
        for (int j = data.flankMarkers[0]; j >= 0; --j) s.index.push_back(j);
    } else {
        for (int j = data.flankMarkers[1]; j < markers; ++j) s.index.push_back(j);
    }
    for (std::size_t k = 1; k < s.index.size(); ++k)
        s.distance.push_back(
            std::trunc(std::fabs(data.locations[s.index[k]] - data.focalPoint)));
    return s;
}

int allele(char c) { return c == '0' ? 0 : 1; }

bool bit(unsigned bits, int k) { return (bits >> (k - 1)) & 1; }  // side marker k >= 1
unsigned lowBits(int count) { return (1u << count) - 1; }

// The model's probabilities on one side, for a node whose branch has length
// b: keep = exp(-theta b / 2), survival[k] = exp(-rho b d_k / 2).
struct SideModel {
    const ReferenceData& data;
    SideMarkers side;
    int m;

    SideModel(const ReferenceData& d, bool left)
        : data(d), side(sideMarkers(d, left)), m(side.count()) {}

    // P(R = r | z): the first break lies in interval r (between side markers
    // r - 1 and r), or beyond marker z - 1 for r = z.
    static double probR(const std::vector<double>& survival, int r, int z) {
        return r < z ? survival[r - 1] - survival[r] : survival[z - 1];
    }

    // P(the alleles `own` at side markers 1..z-1 | the parent's alleles),
    // for a node whose material is new from marker `first` on (its R value;
    // 1 at the root): markers before it come down the branch with the
    // symmetric two-state mutation, marker `first` from the population's
    // single-marker frequencies, the ones beyond it from the population's
    // chain outward, conditioned on the neighbour nearer the focal point.
    double probSequence(unsigned own, unsigned parent, int first, int z, double keep) const {
        double p = 1;
        for (int k = 1; k < z; ++k) {
            const int a = bit(own, k);
            if (k < first) {
                p *= a == bit(parent, k) ? (1 + keep) / 2 : (1 - keep) / 2;
                continue;
            }
            const int j = side.index[k];
            if (k == first) {
                p *= data.alleleFreqs[j][a];
                continue;
            }
            const int inner = side.index[k - 1];
            const int innerAllele = bit(own, k - 1);
            const int lo = std::min(j, inner);
            const int pair = lo == j ? 2 * a + innerAllele : 2 * innerAllele + a;
            p *= data.haploFreqs[lo][pair] / data.alleleFreqs[inner][innerAllele];
        }
        return heated(p);
    }

    // A factor of the tempered target.
    double heated(double p) const { return data.beta == 1 ? p : std::pow(p, data.beta); }

    unsigned leafAlleles(int leaf) const {
        unsigned bits = 0;
        for (int k = 1; k <= m; ++k)
            if (allele(data.leaves[leaf][side.index[k]])) bits |= 1u << (k - 1);
        return bits;
    }
};

// Branch quantities of every node but the root, for one side.
struct Branches {
    std::vector<std::vector<double>> survival;
    std::vector<double> keep;
    void fill(const SideModel& model, const Layout& g) {
        survival.resize(g.size - 1, std::vector<double>(model.m + 1));
        keep.resize(g.size - 1);
        for (int v = 0; v < g.size - 1; ++v) {
            const double b = g.branch[v];
            for (int k = 0; k <= model.m; ++k)
                survival[v][k] = std::exp(-model.data.rho * b / 2 * model.side.distance[k]);
            keep[v] = std::exp(-model.data.theta * b / 2);
        }
    }
};

bool excluded(const LeafRValue* event, const SideModel& model, int v, int r) {
    return event && event->left == model.side.left && event->leaf == v && event->r != r;
}

// The sum written out: every R configuration, then every assignment of the
// inner nodes' alleles. Slow; it is the check of the peeled sum below.
class EnumeratedSide {
public:
    EnumeratedSide(const SideModel& model, const Layout& g, const LeafRValue* event)
        : model_(model), g_(g), event_(event), r_(g.size, 0), z_(g.size, 0), alleles_(g.size, 0) {
        b_.fill(model, g);
        for (int v = 0; v < g.n; ++v) {
            z_[v] = model.m + 1;
            alleles_[v] = model.leafAlleles(v);
        }
    }

    double total() { return model_.m == 0 ? 1.0 : sumR(0, 1.0); }

private:
    double sumR(int v, double weight) {
        if (v >= g_.n) z_[v] = std::max(r_[g_.children[v][0]], r_[g_.children[v][1]]);
        if (v == g_.size - 1) return weight * sumAlleles();
        double sum = 0;
        for (int r = 1; r <= z_[v]; ++r) {
            if (excluded(event_, model_, v, r)) continue;
            r_[v] = r;
            sum += sumR(v + 1, weight * model_.heated(SideModel::probR(b_.survival[v], r, z_[v])));
        }
        return sum;
    }

    double sumAlleles() {
        int bits = 0;
        for (int v = g_.n; v < g_.size; ++v) bits += z_[v] - 1;
        double sum = 0;
        for (unsigned joint = 0; joint < (1u << bits); ++joint) {
            unsigned rest = joint;
            for (int v = g_.n; v < g_.size; ++v) {
                alleles_[v] = rest & lowBits(z_[v] - 1);
                rest >>= z_[v] - 1;
            }
            double p = 1;
            for (int v = 0; v < g_.size; ++v) {
                const bool root = v == g_.size - 1;
                p *= model_.probSequence(alleles_[v], root ? 0 : alleles_[g_.parent[v]],
                                         root ? 1 : r_[v], z_[v], root ? 1.0 : b_.keep[v]);
            }
            sum += p;
        }
        return sum;
    }

    const SideModel& model_;
    const Layout& g_;
    Branches b_;
    const LeafRValue* event_;
    std::vector<int> r_, z_;
    std::vector<unsigned> alleles_;
};

// The same sum organised from the leaves up. A node's R value, its z value
// (the larger R of its children) and its alleles touch only its children and
// its parent, so the message of node v,
//   below_v(r, s) = sum over everything under v's branch, given R_v = r and
//                   the parent's alleles s at side markers 1..r-1,
// carries all the parent needs; the root combines its children's.
class PeeledSide {
public:
    explicit PeeledSide(const SideModel& model) : model_(model), width_(1u << model.m) {}

    double total(const Layout& g, const LeafRValue* event) {
        if (model_.m == 0) return 1.0;
        const int m = model_.m;
        g_ = &g;
        event_ = event;
        b_.fill(model_, g);
        below_.assign(g.size * (m + 2) * width_, 0.0);
        auto at = [&](int v, int r, unsigned s) -> double& {
            return below_[(v * (m + 2) + r) * width_ + s];
        };
        for (int v = 0; v < g_->n; ++v) {
            const unsigned own = model_.leafAlleles(v);
            for (int r = 1; r <= m + 1; ++r) {
                if (excluded(event_, model_, v, r)) continue;
                const double pr = model_.heated(SideModel::probR(b_.survival[v], r, m + 1));
                for (unsigned s = 0; s <= lowBits(r - 1); ++s)
                    at(v, r, s) = pr * model_.probSequence(own, s, r, m + 1, b_.keep[v]);
            }
        }
        double total = 0;
        for (int v = g_->n; v < g_->size; ++v) {
            const bool root = v == g_->size - 1;
            const int c1 = g_->children[v][0], c2 = g_->children[v][1];
            for (int r1 = 1; r1 <= m + 1; ++r1)
                for (int r2 = 1; r2 <= m + 1; ++r2) {
                    const int z = std::max(r1, r2);
                    for (unsigned own = 0; own <= lowBits(z - 1); ++own) {
                        const double children = at(c1, r1, own & lowBits(r1 - 1)) *
                                                at(c2, r2, own & lowBits(r2 - 1));
                        if (children == 0) continue;
                        if (root) {
                            total += model_.probSequence(own, 0, 1, z, 1.0) * children;
                            continue;
                        }
                        for (int r = 1; r <= z; ++r) {
                            const double pr = model_.heated(SideModel::probR(b_.survival[v], r, z));
                            for (unsigned s = 0; s <= lowBits(r - 1); ++s)
                                at(v, r, s) += pr * children *
                                               model_.probSequence(own, s, r, z, b_.keep[v]);
                        }
                    }
                }
        }
        return total;
    }

private:
    const SideModel& model_;
    unsigned width_;
    const Layout* g_ = nullptr;
    const LeafRValue* event_ = nullptr;
    Branches b_;
    std::vector<double> below_;
};

// ---- Quadrature over the join times --------------------------------------

struct Rule {
    std::vector<double> x, w;
};

Rule fixedRule(const gsl_integration_fixed_type* type, int points) {
    gsl_integration_fixed_workspace* ws = gsl_integration_fixed_alloc(type, points, 0, 1, 0, 0);
    if (!ws) throw std::runtime_error("quadrature rule not available");
    Rule rule;
    rule.x.assign(gsl_integration_fixed_nodes(ws), gsl_integration_fixed_nodes(ws) + points);
    rule.w.assign(gsl_integration_fixed_weights(ws), gsl_integration_fixed_weights(ws) + points);
    gsl_integration_fixed_free(ws);
    return rule;
}

// Integrals of the posterior density of one history, unnormalised.
struct Moments {
    double mass = 0;
    double root = 0;    // of the root time
    double lowest = 0;  // of the first join's time
    double event = 0;   // restricted to the R event
    void add(const Moments& m, double w) {
        mass += w * m.mass;
        root += w * m.root;
        lowest += w * m.lowest;
        event += w * m.event;
    }
};

// The coalescent prior makes the intervals between joins independent and
// exponential, interval i (ending at join i, n - i lineages) with rate
// lambda_i = (n - i)(n - i - 1)/2, whatever the labelled history. Integrals
// run over the intervals: Gauss-Laguerre for a whole interval, where the data
// probability is a smooth sum of exponentials in it, and Gauss-Legendre over
// the part of an interval that keeps the root below a bound.
class HistoryIntegrator {
public:
    HistoryIntegrator(const ReferenceData& data, const History& h, const Quadrature& q,
                      const LeafRValue* event)
        : h_(h), event_(event), laguerre_(fixedRule(gsl_integration_fixed_laguerre, q.laguerre)),
          legendre_(fixedRule(gsl_integration_fixed_legendre, q.legendre)),
          left_(data, true), right_(data, false), times_(h.leaves - 1, 0.0) {
        // Tempered, an interval's density exp(-lambda t) becomes exp(-beta
        // lambda t): the exponential of rate beta lambda up to a factor that
        // every history shares.
        for (int i = 0; i < h.leaves - 1; ++i)
            rates_.push_back(data.beta * (h.leaves - i) * (h.leaves - i - 1) / 2.0);
    }

    Moments whole() { return wholeFrom(0, 0.0); }
    // The mass with the root at or below q.
    double below(double q) { return belowFrom(0, 0.0, q, false); }
    // The density of the root time at q.
    double densityAt(double q) { return belowFrom(0, 0.0, q, true); }

private:
    Moments wholeFrom(int i, double t) {
        if (i == h_.leaves - 1) return atTimes();
        Moments sum;
        for (std::size_t j = 0; j < laguerre_.x.size(); ++j) {
            times_[i] = t + laguerre_.x[j] / rates_[i];
            sum.add(wholeFrom(i + 1, times_[i]), laguerre_.w[j]);
        }
        return sum;
    }

    double belowFrom(int i, double t, double q, bool density) {
        const int last = h_.leaves - 2;
        if (i == last && density) {
            times_[i] = q;
            return rates_[i] * std::exp(-rates_[i] * (q - t)) * atTimes().mass;
        }
        if (i > last) return atTimes().mass;
        const double span = q - t;
        double sum = 0;
        for (std::size_t j = 0; j < legendre_.x.size(); ++j) {
            const double step = span * legendre_.x[j];
            times_[i] = t + step;
            sum += span * legendre_.w[j] * rates_[i] * std::exp(-rates_[i] * step) *
                   belowFrom(i + 1, times_[i], q, density);
        }
        return sum;
    }

    Moments atTimes() {
        layOut(h_, times_, layout_);
        const double left = leftSum_.total(layout_, nullptr);
        const double right = rightSum_.total(layout_, nullptr);
        Moments m;
        m.mass = left * right;
        m.root = times_.back() * m.mass;
        m.lowest = times_.front() * m.mass;
        if (event_)
            m.event = event_->left ? leftSum_.total(layout_, event_) * right
                                   : left * rightSum_.total(layout_, event_);
        return m;
    }

    const History& h_;
    const LeafRValue* event_;
    Rule laguerre_, legendre_;
    SideModel left_, right_;
    PeeledSide leftSum_{left_}, rightSum_{right_};
    std::vector<double> rates_;
    std::vector<double> times_;
    Layout layout_;
};

double totalMass(const ReferenceData& data, const std::vector<History>& histories,
                 const Quadrature& quadrature) {
    double sum = 0;
    for (const History& h : histories) sum += HistoryIntegrator(data, h, quadrature, nullptr).whole().mass;
    return sum;
}

double massBelow(const ReferenceData& data, const std::vector<History>& histories, double q,
                 const Quadrature& quadrature, bool density) {
    double sum = 0;
    for (const History& h : histories) {
        HistoryIntegrator integrator(data, h, quadrature, nullptr);
        sum += density ? integrator.densityAt(q) : integrator.below(q);
    }
    return sum;
}

}  // namespace

std::vector<History> labelledHistories(int leaves) {
    std::vector<History> out;
    History partial;
    partial.leaves = leaves;
    std::vector<int> lineages;
    for (int v = 0; v < leaves; ++v) lineages.push_back(v);
    extendHistories(partial, lineages, out);
    return out;
}

std::vector<History> historiesOfTopology(const std::vector<History>& all, const std::string& key) {
    std::vector<History> out;
    for (const History& h : all)
        if (topologyKey(h) == key) out.push_back(h);
    return out;
}

std::string topologyKey(const History& history) {
    return canonical(history.leaves + static_cast<int>(history.joins.size()) - 1, history).second;
}

std::string topologyKey(const treeNode* root) { return canonical(root).second; }

double dataProbability(const ReferenceData& data, const History& history,
                       const std::vector<double>& times, const LeafRValue* event) {
    Layout g;
    layOut(history, times, g);
    const SideModel left(data, true), right(data, false);
    return PeeledSide(left).total(g, event) * PeeledSide(right).total(g, event);
}

double dataProbabilityByEnumeration(const ReferenceData& data, const History& history,
                                    const std::vector<double>& times, const LeafRValue* event) {
    Layout g;
    layOut(history, times, g);
    const SideModel left(data, true), right(data, false);
    return EnumeratedSide(left, g, event).total() * EnumeratedSide(right, g, event).total();
}

ReferenceSummary referencePosterior(const ReferenceData& data, const std::vector<History>& histories,
                                    const Quadrature& quadrature, const LeafRValue* event) {
    std::map<std::string, double> byTopology;
    Moments all;
    for (const History& h : histories) {
        const Moments m = HistoryIntegrator(data, h, quadrature, event).whole();
        byTopology[topologyKey(h)] += m.mass;
        all.add(m, 1.0);
    }
    ReferenceSummary s;
    for (const auto& [key, value] : byTopology) {
        s.topologies.push_back(key);
        s.topologyProbability.push_back(value / all.mass);
    }
    s.rootTimeMean = all.root / all.mass;
    s.lowestJoinMean = all.lowest / all.mass;
    s.eventProbability = all.event / all.mass;
    s.mass = all.mass;
    return s;
}

double referenceRootTimeCdf(const ReferenceData& data, const std::vector<History>& histories,
                            double q, const Quadrature& quadrature) {
    return massBelow(data, histories, q, quadrature, false) /
           totalMass(data, histories, quadrature);
}

double referenceRootTimeQuantile(const ReferenceData& data, const std::vector<History>& histories,
                                 double p, const Quadrature& quadrature) {
    const double mass = totalMass(data, histories, quadrature);
    // Newton steps on the distribution function, kept inside a bracket that
    // bisection shrinks whenever a step would leave it.
    double lo = 0, hi = 64, q = 1;
    for (int step = 0; step < 60; ++step) {
        const double f = massBelow(data, histories, q, quadrature, false) / mass - p;
        if (f < 0) lo = q; else hi = q;
        if (std::fabs(f) < 1e-10 || hi - lo < 1e-12) break;
        const double density = massBelow(data, histories, q, quadrature, true) / mass;
        double next = q - f / density;
        if (!(next > lo && next < hi)) next = (lo + hi) / 2;
        if (std::fabs(next - q) < 1e-12) break;
        q = next;
    }
    return q;
}
