#include "proposals/node_values.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/console.h"
#include "base/error.h"
#include "proposals/metropolis.h"
#include "random/rng.h"

namespace {

bool isLeft(std::string_view side) { return side == "left"; }

const char* sideName(std::string_view side) { return isLeft(side) ? "left" : "right"; }

int& rValue(treeNode* node, std::string_view side) {
    return isLeft(side) ? node->rLeft : node->rRight;
}
int rOf(const treeNode* node, std::string_view side) {
    return isLeft(side) ? node->rLeft : node->rRight;
}
int zOf(const treeNode* node, std::string_view side) {
    return isLeft(side) ? node->zLeft : node->zRight;
}

// Divides by the total; a total that is 0, NaN or infinite leaves no
// distribution to draw from.
bool normalise(std::vector<double>& probabilities) {
    double sum = 0;
    for (double p : probabilities) sum += p;
    if (!(sum > 0) || !std::isfinite(sum)) return false;
    for (double& p : probabilities) p /= sum;
    return true;
}

// samplePMF has printed its reason already; -1 must never become an index.
// The message is only built on failure, as draws are on the hot path.
[[noreturn]] void failedDraw(const char* what, const treeNode* v, std::string_view side) {
    fail(std::string("ERROR: Could not draw ") + what + " for node " + std::to_string(v->id) +
         " on the " + sideName(side) + " side");
}

double updateRSided(bool propose, std::string_view side, treeNode* v,
                    std::vector<double>& probabilities, std::vector<int>& values, double rho,
                    const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                    int focalPoint, int whichCase, const treeNode* extra1,
                    const treeNode* extra2) {
    getRiPMF(side, v, probabilities, values, rho, flankMarkers, locations, focalPoint, whichCase,
             extra1, extra2);
    if (propose) {
        const int k = samplePMF(probabilities);
        if (k < 0) failedDraw("an R value", v, side);
        changeR(side, v, values[k]);
        return probabilities[k];
    }
    const int current = rOf(v, side);
    const auto found = std::find(values.begin(), values.end(), current);
    if (found == values.end()) {
        console() << "ERROR: rvalue is not valid" << std::endl;
        console() << "To find: " << current << std::endl;
        throw ZorezaveError(isLeft(side) ? "ERROR: rvalue is not valid To find:"
                                         : "ERROR: rvalue is not valid");
    }
    return probabilities[found - values.begin()];
}

}  // namespace

double updateT(bool propose, treeNode* v) {
    const double lo = std::max(v->child1->time, v->child2->time);
    if (v->parent) {
        const double hi = v->parent->time;
        if (propose) {
            const double t = generateUnif(lo, hi);
            if (t == 0) {
                console() << "WARNING: A value of 0 was generated, from unif" << std::endl;
                console() << "tcmax=" << lo << "; ta=" << hi << std::endl;
            }
            changeT(v, t);
        }
        return 1 / (hi - lo);
    }
    double e;
    if (propose) {
        e = generateExp(1.0);
        if (e == 0) console() << "WARNING: A value of 0 was generated, from exp()" << std::endl;
        changeT(v, lo + e);
    } else {
        e = v->time - lo;
    }
    const double p = std::exp(-e);
    if (p == 1) console() << "prob of time is 1 in updateT" << std::endl;
    return p;
}

void getRiPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
              std::vector<int>& values, double rho, const std::vector<int>& flankMarkers,
              const std::vector<double>& locations, int focalPoint, int whichCase,
              const treeNode* extra1, const treeNode* extra2) {
    probabilities.clear();
    values.clear();
    if (!v->parent) {
        probabilities.push_back(1.0);
        values.push_back(0);
        return;
    }
    const treeNode* parent = v->parent;
    const treeNode* sibling = parent->child1->id == v->id ? parent->child2 : parent->child1;
    const int z = zOf(v, side);
    const int pr = rOf(parent, side);
    const int pz = zOf(parent, side);
    const int sr = rOf(sibling, side);
    const int sz = zOf(sibling, side);
    // A parent without a parent has no grandparent z value to keep.
    const int gz = parent->parent ? zOf(parent->parent, side) : 0;
    const int xr = extra1 ? rOf(extra1, side) : 0;
    const int xz = extra1 ? zOf(extra1, side) : 0;
    const int yr = extra2 ? rOf(extra2, side) : 0;

    int lower = 1;
    int upper = z;
    switch (whichCase) {
        case 1:
            if (sz < pr) lower = pr;
            break;
        case 2:
            if (sr < pr) lower = pr;
            break;
        case 3:
            if (sr == pz)
                upper = std::min(z, pz);
            else
                lower = upper = pz;
            break;
        case 4:
            break;
        case 5:
            if (xr != gz && sr < gz) lower = gz;
            break;
        case 6:
            if (pz > std::max(yr, xz))
                lower = upper = pz;
            else
                upper = std::min(z, pz);
            break;
        case 7:
            if (gz > std::max(sr, xr)) lower = gz;
            break;
        default:
            fail("getRiPMF: Not a valid case");
    }

    int& r = rValue(v, side);
    const int saved = r;
    for (int i = lower; i <= upper; ++i) {
        r = i;
        probabilities.push_back(probRsided(side, v, rho, flankMarkers, locations, focalPoint));
        values.push_back(i);
    }
    r = saved;
    if (!normalise(probabilities))
        fail("ERROR: No valid R value for node " + std::to_string(v->id) + " on the " +
             sideName(side) + " side");
}

double updateR(bool propose, treeNode* v, double rho, const std::vector<int>& flankMarkers,
               const std::vector<double>& locations, int focalPoint, int whichCase,
               const treeNode* extra1, const treeNode* extra2) {
    // One pair of buffers serves both sides.
    std::vector<double> probabilities;
    std::vector<int> values;
    const double pLeft = updateRSided(propose, "left", v, probabilities, values, rho, flankMarkers,
                                      locations, focalPoint, whichCase, extra1, extra2);
    const double pRight = updateRSided(propose, "right", v, probabilities, values, rho,
                                       flankMarkers, locations, focalPoint, whichCase, extra1,
                                       extra2);
    return pLeft * pRight;
}

void getSijPMF(std::string_view side, treeNode* v, std::vector<double>& probabilities,
               const std::vector<int>& flankMarkers, int j, double theta,
               const FreqTable& alleleFreqs, const FreqTable& haploFreqs) {
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    const bool left = isLeft(side);
    auto passes = [&](const treeNode* child) {
        return left ? j > f - child->rLeft + 1 : j < g + child->rRight - 1;
    };
    const bool first = passes(v->child1);
    const bool second = passes(v->child2);
    probabilities.clear();
    // Only character j changes, so saving it stands for saving the sequence.
    const char saved = v->seq.at(j);
    for (char allele : {'0', '1'}) {
        v->seq[j] = allele;
        double p = probSij(side, v, j, theta, flankMarkers, alleleFreqs, haploFreqs);
        if (first) p *= probSij(side, v->child1, j, theta, flankMarkers, alleleFreqs, haploFreqs);
        if (second) p *= probSij(side, v->child2, j, theta, flankMarkers, alleleFreqs, haploFreqs);
        probabilities.push_back(p);
    }
    v->seq[j] = saved;
    if (!normalise(probabilities))
        fail("ERROR: No valid allele for node " + std::to_string(v->id) + " on the " +
             sideName(side) + " side at marker " + std::to_string(j));
}

double updateS(bool propose, treeNode* v, const std::vector<int>& flankMarkers, double theta,
               const FreqTable& alleleFreqs, const FreqTable& haploFreqs) {
    const int f = flankMarkers[0];
    const int g = flankMarkers[1];
    std::vector<double> probabilities;
    double q = 1;

    // Outward from the focal point, so each marker sees the new alleles nearer in.
    auto visit = [&](std::string_view side, int j, const char* sampleZero, const char* probZero) {
        getSijPMF(side, v, probabilities, flankMarkers, j, theta, alleleFreqs, haploFreqs);
        if (propose) {
            const int k = samplePMF(probabilities);
            if (k < 0) failedDraw(("an allele at marker " + std::to_string(j)).c_str(), v, side);
            changeSij(v, k == 0 ? '0' : '1', j);
            q *= probabilities[k];
            if (q == 0) console() << sampleZero << std::endl;
        } else {
            const char c = v->seq[j];
            if (c == '0')
                q *= probabilities[0];
            else if (c == '1')
                q *= probabilities[1];
            else
                console() << "Neither 0 nor 1" << std::endl;
            if (q == 0) console() << probZero << std::endl;
        }
    };

    for (int j = f; j >= f - v->zLeft + 2; --j)
        visit("left", j, "Prob = 0; Left; sample", "Prob = 0; Left; Prob");
    if (propose) {
        // Bounded by f so that a z value of 0 cannot reach past the left side.
        for (int j = 0; j <= std::min(f, f - v->zLeft + 1); ++j) v->seq[j] = '-';
    }
    for (int j = g; j <= g + v->zRight - 2; ++j)
        visit("right", j, "Prob = 0; Right; sample", "Prob = 0; Right; prob");
    if (propose) {
        const int size = static_cast<int>(v->seq.size());
        for (int j = std::max(g, g + v->zRight - 1); j < size; ++j) v->seq[j] = '-';
    }
    return q;
}

void updateI_rho(unsigned int& rhoIndicator, const std::vector<double>& weights,
                 const std::vector<double>& grid, double& rho, const std::vector<treeNode*>& nodes,
                 const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                 int focalPoint) {
    if (grid.size() < 2 || weights.size() != grid.size())
        fail("ERROR: The rho grid update needs at least two grid points and one prior weight "
             "per grid point");
    const double u = generateStdUnif();
    const unsigned int count = static_cast<unsigned int>(weights.size());
    const unsigned int from = rhoIndicator;
    // An indicator off the grid cannot match rho either.
    if (from < 1 || from > count || grid[from - 1] != rho) fail("There is a problem in updateI");

    unsigned int to;
    double q;
    if (from == count) {
        to = count - 1;
        q = to == 1 ? 1 : 0.5;
    } else if (from == 1) {
        to = 2;
        q = count == 2 ? 1 : 0.5;
    } else {
        const int m = generateDiscreteUnif(0, 1);
        to = from - 1 + 2 * m;
        q = (to == 1 || to == count) ? 2 : 1;
    }

    const double rhoNew = grid[to - 1];
    const double rhoOld = grid[from - 1];
    double s = 0;
    for (std::size_t i = 0; i + 1 < nodes.size(); ++i) {
        s += std::log(probRi(nodes[i], rhoNew, flankMarkers, locations, focalPoint)) -
             std::log(probRi(nodes[i], rhoOld, flankMarkers, locations, focalPoint));
    }
    const double logRatio =
        s + std::log(weights[to - 1]) - std::log(weights[from - 1]) + std::log(q);
    if (acceptMove(u, logRatio)) {
        rhoIndicator = to;
        rho = rhoNew;
    }
}
