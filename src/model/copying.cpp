/*
 * Phases genotypes by treating each individual as an ordered pair of mosaics copied from other
 * individuals' haplotypes. phaseByCopying keeps all current haplotypes in one table and visits the
 * individuals in turn: it picks templates from the table, gets a new first haplotype from
 * copyingDraw in the early sweeps or copyingViterbi in the later ones, and writes it back at once,
 * so the next individual already sees it. Both methods code a template pair (a, b) as a * K + b
 * and start from the same emissions, switch probabilities and miscopying probability.
 */
#include "model/copying.h"

#include "base/interrupt.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace {

// Log probabilities of copying allele 0 or 1 from each template at each
// locus: zero[l][a], one[l][a].
struct Emissions {
    std::vector<std::vector<double>> zero, one;
};

// Templates come as [template][locus] and the result is turned to [locus][template], so the pair
// loops at one locus stay within one row. The miscopying probability must lie strictly between 0
// and 1 for both logs to be finite.
Emissions copyingEmissions(const std::vector<std::vector<int>>& templates, std::size_t markers,
                           double miscopy) {
    const double right = std::log1p(-miscopy), wrong = std::log(miscopy);
    Emissions e{std::vector<std::vector<double>>(markers, std::vector<double>(templates.size())),
                std::vector<std::vector<double>>(markers, std::vector<double>(templates.size()))};
    for (std::size_t l = 0; l < markers; ++l) {
        for (std::size_t a = 0; a < templates.size(); ++a) {
            e.zero[l][a] = templates[a][l] == 0 ? right : wrong;
            e.one[l][a] = templates[a][l] == 1 ? right : wrong;
        }
    }
    return e;
}

// Log emission of the ordered pair (a, b) at locus l; a heterozygous locus
// takes its better phase.
double pairEmission(const Emissions& e, int genotype, std::size_t l, std::size_t a, std::size_t b) {
    // Genotype 1 can be split as 1 and 0 or as 0 and 1. The best-path search wants the larger of
    // the two; copyingDraw adds them instead.
    if (genotype == 1) return std::max(e.one[l][a] + e.zero[l][b], e.zero[l][a] + e.one[l][b]);
    const auto& x = genotype == 2 ? e.one[l] : e.zero[l];
    return x[a] + x[b];
}

// The first haplotype when the two haplotypes copy templates a[l] and b[l].
std::vector<int> copiedPhase(const std::vector<int>& genotype,
                             const std::vector<std::vector<int>>& templates,
                             const std::vector<std::size_t>& a, const std::vector<std::size_t>& b,
                             const std::vector<int>& current) {
    std::vector<int> first(genotype.size());
    // Settled loci are heterozygous ones where the two copied templates differ. The list holds
    // positions in `het`, not locus numbers, and is in ascending order.
    std::vector<std::size_t> het, settled;
    for (std::size_t l = 0; l < genotype.size(); ++l) {
        first[l] = genotype[l] == 2 ? 1 : 0;
        if (genotype[l] != 1) continue;
        // Uses het.size() before the push, which is the position this locus is about to get. With
        // heterozygous loci 2, 5 and 9 and templates that differ at 5 alone, settled is {1}.
        if (templates[a[l]][l] != templates[b[l]][l]) settled.push_back(het.size());
        het.push_back(l);
    }
    for (std::size_t k = 0; k < het.size(); ++k) {
        const std::size_t l = het[k];
        // With nothing settled the templates say nothing about phase, so the current one is kept
        // whole.
        if (settled.empty()) {
            first[l] = current[l];
            continue;
        }
        // The templates differ here, so the first haplotype takes the allele of the template it
        // copies and the second gets the other.
        if (templates[a[l]][l] != templates[b[l]][l]) {
            first[l] = templates[a[l]][l];
            continue;
        }
        // The nearest settled locus before, or else the first after.
        std::size_t near = settled.front();
        // Ends on the last settled position below k. With settled {0, 4} and k = 3 it gives 0,
        // even though 4 is closer.
        for (std::size_t s : settled) {
            if (s < k) near = s;
        }
        const std::size_t m = het[near];
        const int settledAllele = templates[a[m]][m];
        // Keeps the two loci in the same relation as in `current`. If current has 1 at l and 0 at
        // m, and m is now settled as 1, l becomes 0.
        first[l] = current[l] == current[m] ? settledAllele : 1 - settledAllele;
    }
    return first;
}

// One index drawn with probabilities proportional to `w`, by inversion.
std::size_t drawIndex(const std::vector<double>& w, gsl_rng* generator) {
    const double total = std::accumulate(w.begin(), w.end(), 0.0);
    const double u = gsl_rng_uniform(generator) * total;
    double running = 0;
    for (std::size_t k = 0; k < w.size(); ++k) {
        running += w[k];
        // The strict comparison keeps an index of weight 0 from being picked, even when u is 0.
        if (u < running) return k;
    }
    // Rounding left u at the total: the last index of positive weight.
    std::size_t last = w.size() - 1;
    while (last > 0 && !(w[last] > 0)) --last;
    return last;
}

// The rows of `haps` other than `own` nearest each of `own` by Hamming
// distance, half of `limit` for each, ties to the lower row; sorted.
std::vector<std::size_t> nearestTemplates(const std::vector<std::vector<int>>& haps,
                                          std::size_t own1, std::size_t own2, std::size_t limit) {
    std::vector<std::size_t> others;
    for (std::size_t r = 0; r < haps.size(); ++r) {
        if (r != own1 && r != own2) others.push_back(r);
    }
    // When all the others fit, no ranking is needed.
    if (others.size() <= limit) return others;
    std::vector<std::size_t> chosen;
    for (std::size_t own : {own1, own2}) {
        std::vector<std::pair<int, std::size_t>> ranked;
        for (std::size_t r : others) {
            int d = 0;
            for (std::size_t l = 0; l < haps[r].size(); ++l) d += haps[r][l] != haps[own][l];
            ranked.emplace_back(d, r);
        }
        // Pairs sort by distance first and then by row, which gives the tie rule and makes the
        // choice repeatable.
        std::sort(ranked.begin(), ranked.end());
        for (std::size_t k = 0; k < limit / 2; ++k) chosen.push_back(ranked[k].second);
    }
    std::sort(chosen.begin(), chosen.end());
    // A row near both haplotypes is picked twice and kept once, so the result can be shorter than
    // the limit: with a limit of 40, between 20 and 40 rows.
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
    return chosen;
}

// Lets unique_ptr release the generator on every way out of phaseByCopying, including an exception
// from the interrupt check.
struct GeneratorFree {
    void operator()(gsl_rng* g) const { gsl_rng_free(g); }
};

}  // namespace

std::vector<double> copyingSwitchProbabilities(const std::vector<double>& locations, int templates,
                                               double rho) {
    // One entry per gap between neighbouring markers: out[l] belongs to the step from marker l to
    // l + 1.
    std::vector<double> out(locations.empty() ? 0 : locations.size() - 1, 0.0);
    if (out.empty() || templates < 1) return out;
    const double span = locations.back() - locations.front();
    // With all markers at one place there is no distance to scale by, so the zeros stand and no
    // switch can happen. The negated test catches a NaN span as well.
    if (!(span > 0)) return out;
    for (std::size_t l = 0; l < out.size(); ++l) {
        // Computes 1 - exp(-x) through expm1, which stays accurate for small gaps. For locations
        // 0, 50, 100 with rho 40 and 40 templates, x is 0.5 and each gap gets about 0.39.
        out[l] = -std::expm1(-rho * (locations[l + 1] - locations[l]) / span / templates);
    }
    return out;
}

// For 1 template theta is 1 and the result 0.25; for 2 the harmonic sum is 1.5, theta 0.667 and
// the result 0.125. It falls as templates are added, so it stays above 0 and well below one half.
double copyingMiscopyProbability(int templates) {
    const int k = std::max(1, templates);
    double harmonic = 0;
    for (int i = 1; i <= k; ++i) harmonic += 1.0 / i;
    const double theta = 1 / harmonic;
    return 0.5 * theta / (k + theta);
}

// Needs at least one template, at least one locus and a switch probability for each gap. Scores
// are kept for one locus at a time, while the choices are stored for all loci so the best path can
// be traced back from the end.
CopyingPath copyingViterbi(const std::vector<int>& genotype,
                           const std::vector<std::vector<int>>& templates,
                           const std::vector<int>& current, const std::vector<double>& switches,
                           double miscopy) {
    const std::size_t K = templates.size(), L = genotype.size();
    const Emissions e = copyingEmissions(templates, L, miscopy);
    std::vector<double> V(K * K), next(K * K), rowBest(K), colBest(K);
    std::vector<std::size_t> rowArg(K * L), colArg(K * L), allArg(L);
    // Where each state's best path came from: 0 both stayed, 1 the second
    // switched (from the first's best partner), 2 the first switched, 3 both.
    std::vector<unsigned char> from(K * K * L, 0);
    // Every ordered pair is equally likely at the start, 1 / K^2, hence the two log(K) terms.
    for (std::size_t a = 0; a < K; ++a)
        for (std::size_t b = 0; b < K; ++b)
            V[a * K + b] = pairEmission(e, genotype[0], 0, a, b) - 2 * std::log(static_cast<double>(K));
    const double minusInf = -std::numeric_limits<double>::infinity();
    for (std::size_t l = 1; l < L; ++l) {
        const double r = switches[l - 1];
        // A switch may land on the template it left, so staying has probability 1 - r + r / K.
        // With r = 0.2 and K = 4 that is 0.85, and each of the 3 others gets 0.05. When r is 0,
        // move is minus infinity and staying wins.
        const double stay = std::log1p(-r + r / K), move = std::log(r / K);
        std::fill(rowBest.begin(), rowBest.end(), minusInf);
        std::fill(colBest.begin(), colBest.end(), minusInf);
        double best = minusInf;
        std::size_t bestAt = 0;
        for (std::size_t a = 0; a < K; ++a) {
            for (std::size_t b = 0; b < K; ++b) {
                const double v = V[a * K + b];
                // The tests for index 0 set the stored argument even if no score rises above minus
                // infinity, so the trace back reads a valid index.
                if (b == 0 || v > rowBest[a]) { rowBest[a] = v; rowArg[l * K + a] = b; }
                if (a == 0 || v > colBest[b]) { colBest[b] = v; colArg[l * K + b] = a; }
                if ((a == 0 && b == 0) || v > best) { best = v; bestAt = a * K + b; }
            }
        }
        allArg[l] = bestAt;
        for (std::size_t a = 0; a < K; ++a) {
            for (std::size_t b = 0; b < K; ++b) {
                // The best partner in a row, in a column and overall is found beforehand, so each
                // pair weighs four options instead of K^2 predecessors. Those maxima may include
                // the pair's own template; that does no harm, as staying is at least as likely as
                // moving.
                const double options[4] = {V[a * K + b] + 2 * stay, rowBest[a] + stay + move,
                                           colBest[b] + stay + move, best + 2 * move};
                unsigned char choice = 0;
                for (unsigned char c = 1; c < 4; ++c) {
                    // A tie keeps the lower option, which favours staying.
                    if (options[c] > options[choice]) choice = c;
                }
                from[(l * K + a) * K + b] = choice;
                next[a * K + b] = options[choice] + pairEmission(e, genotype[l], l, a, b);
            }
        }
        // Every entry of `next` is rewritten at the next locus, so the old scores need no
        // clearing.
        V.swap(next);
    }
    // Undoes the a * K + b coding: with K = 4, state 11 is a = 2 and b = 3.
    const std::size_t end = static_cast<std::size_t>(std::max_element(V.begin(), V.end()) - V.begin());
    std::vector<std::size_t> a(L), b(L);
    a[L - 1] = end / K;
    b[L - 1] = end % K;
    // The choice stored at locus l describes the step into it, and the arguments stored under l
    // are template indices at l - 1.
    for (std::size_t l = L - 1; l > 0; --l) {
        switch (from[(l * K + a[l]) * K + b[l]]) {
        case 0: a[l - 1] = a[l]; b[l - 1] = b[l]; break;
        case 1: a[l - 1] = a[l]; b[l - 1] = rowArg[l * K + a[l]]; break;
        case 2: a[l - 1] = colArg[l * K + b[l]]; b[l - 1] = b[l]; break;
        default: a[l - 1] = allArg[l] / K; b[l - 1] = allArg[l] % K; break;
        }
    }
    return CopyingPath{copiedPhase(genotype, templates, a, b, current), V[end]};
}

// Has the same needs as copyingViterbi. The forward pass gives the weight of each pair given the
// genotypes up to a locus; the backward pass then draws pairs from the last locus to the first,
// each given the one after it.
std::vector<int> copyingDraw(const std::vector<int>& genotype,
                             const std::vector<std::vector<int>>& templates,
                             const std::vector<double>& switches, double miscopy, gsl_rng* generator) {
    const std::size_t K = templates.size(), L = genotype.size();
    const Emissions e = copyingEmissions(templates, L, miscopy);
    // Probabilities rather than logs: the forward pass sums them.
    std::vector<std::vector<double>> one(L, std::vector<double>(K)), zero(L, std::vector<double>(K));
    for (std::size_t l = 0; l < L; ++l) {
        for (std::size_t a = 0; a < K; ++a) {
            one[l][a] = std::exp(e.one[l][a]);
            zero[l][a] = std::exp(e.zero[l][a]);
        }
    }
    // Adds up both phases of a heterozygous locus, because the phase is drawn separately once the
    // templates are known.
    auto emission = [&](std::size_t l, std::size_t a, std::size_t b) {
        const int g = genotype[l];
        if (g == 1) return one[l][a] * zero[l][b] + zero[l][a] * one[l][b];
        const auto& x = g == 2 ? one[l] : zero[l];
        return x[a] * x[b];
    };
    std::vector<std::vector<double>> forward(L, std::vector<double>(K * K));
    std::vector<double> rows(K), cols(K);
    // Rescaling at each locus stops the products from underflowing over many markers. The lost
    // factor is the same for all pairs, so the draws are unaffected.
    auto normalise = [](std::vector<double>& f) {
        const double total = std::accumulate(f.begin(), f.end(), 0.0);
        for (double& x : f) x /= total;
    };
    // The uniform 1 / K^2 start is left out, since normalising cancels it.
    for (std::size_t a = 0; a < K; ++a)
        for (std::size_t b = 0; b < K; ++b) forward[0][a * K + b] = emission(0, a, b);
    normalise(forward[0]);
    for (std::size_t l = 1; l < L; ++l) {
        const std::vector<double>& f = forward[l - 1];
        std::fill(rows.begin(), rows.end(), 0.0);
        std::fill(cols.begin(), cols.end(), 0.0);
        for (std::size_t a = 0; a < K; ++a) {
            for (std::size_t b = 0; b < K; ++b) {
                // Row and column sums stand for one haplotype staying while the other comes from
                // anywhere, which keeps a step at K^2 work.
                rows[a] += f[a * K + b];
                cols[b] += f[a * K + b];
            }
        }
        const double r = switches[l - 1], q = r / K;
        // f sums to 1, so both switching reach every pair with q^2.
        for (std::size_t a = 0; a < K; ++a) {
            for (std::size_t b = 0; b < K; ++b) {
                // The terms are both staying, one of the two switching, and both switching.
                const double moved = (1 - r) * (1 - r) * f[a * K + b] +
                                     (1 - r) * q * (rows[a] + cols[b]) + q * q;
                forward[l][a * K + b] = moved * emission(l, a, b);
            }
        }
        normalise(forward[l]);
    }
    std::vector<std::size_t> a(L), b(L);
    std::size_t s = drawIndex(forward[L - 1], generator);
    a[L - 1] = s / K;
    b[L - 1] = s % K;
    std::vector<double> w(K * K);
    for (std::size_t l = L - 1; l > 0; --l) {
        const double r = switches[l - 1], q = r / K;
        for (std::size_t x = 0; x < K; ++x) {
            // Probability that template x at l - 1 leads to the one drawn at l. With r = 0.2 and K
            // = 4 it is 0.85 for the same template and 0.05 for another.
            const double ta = q + (x == a[l] ? 1 - r : 0.0);
            for (std::size_t y = 0; y < K; ++y) {
                const double tb = q + (y == b[l] ? 1 - r : 0.0);
                w[x * K + y] = forward[l - 1][x * K + y] * ta * tb;
            }
        }
        s = drawIndex(w, generator);
        a[l - 1] = s / K;
        b[l - 1] = s % K;
    }
    std::vector<int> first(L);
    for (std::size_t l = 0; l < L; ++l) {
        // A homozygous locus has one possible allele and uses no random number.
        if (genotype[l] != 1) {
            first[l] = genotype[l] == 2 ? 1 : 0;
            continue;
        }
        // Weighs the two phases given the copied templates. If a carries 1, b carries 0 and
        // miscopying is 0.1, p1 is 0.81 and p0 is 0.01, so allele 1 comes up about 99 times in
        // 100. Templates that agree give an even draw.
        const double p1 = one[l][a[l]] * zero[l][b[l]];
        const double p0 = zero[l][a[l]] * one[l][b[l]];
        first[l] = gsl_rng_uniform(generator) < p1 / (p1 + p0) ? 1 : 0;
    }
    return first;
}

std::vector<std::vector<int>> phaseByCopying(const std::vector<std::vector<int>>& genotypes,
                                             const std::vector<double>& locations,
                                             std::vector<std::vector<int>> first, std::uint32_t seed,
                                             const CopyingSettings& settings) {
    const std::size_t n = genotypes.size();
    // Individual j owns rows 2j and 2j + 1, its first and second haplotype.
    std::vector<std::vector<int>> haps(2 * n);
    std::vector<std::size_t> phased;
    // Sets individual j's haplotypes from a first haplotype, allele 1 first
    // at the first heterozygous locus; true when its phase changed.
    auto set = [&](std::size_t j, std::vector<int> h) {
        const std::vector<int>& g = genotypes[j];
        const auto at = std::find(g.begin(), g.end(), 1);
        // Flipping the heterozygous loci swaps the two haplotypes without changing the phase. For
        // genotype 1 2 1, the haplotype 0 1 1 becomes 1 1 0 and its partner 0 1 1.
        if (at != g.end() && h[at - g.begin()] == 0) {
            for (std::size_t l = 0; l < g.size(); ++l) {
                if (g[l] == 1) h[l] = 1 - h[l];
            }
        }
        std::vector<int> second(g.size());
        // Gives 0 or 1 as long as h agrees with the genotype at homozygous loci, so the starting
        // haplotypes passed in must do so.
        for (std::size_t l = 0; l < g.size(); ++l) second[l] = g[l] - h[l];
        // Compared before first[j] is overwritten. Thanks to the fixed orientation, a mere swap of
        // the two haplotypes does not count as a change.
        const bool changed = h != first[j];
        haps[2 * j] = h;
        haps[2 * j + 1] = second;
        first[j] = h;
        return changed;
    };
    // Fills the whole table before any templates are chosen from it.
    for (std::size_t j = 0; j < n; ++j) {
        set(j, first[j]);
        // With fewer than two heterozygous loci there is one possible phase, so the individual is
        // not revisited, but its rows still serve others as templates.
        if (std::count(genotypes[j].begin(), genotypes[j].end(), 1) >= 2) phased.push_back(j);
    }
    if (n < 2 || phased.empty() || settings.templates < 2) return first;
    // Others hold 2(n - 1) haplotypes, so 3 individuals give at most 4 templates.
    const int K = std::min<int>(settings.templates, static_cast<int>(2 * (n - 1)));
    const std::vector<double> switches = copyingSwitchProbabilities(locations, K, settings.rho);
    const double miscopy = copyingMiscopyProbability(K);
    // Chosen afresh from the current table at each visit and returned as copies, so they follow
    // the phases as they change.
    auto templatesOf = [&](std::size_t j) {
        std::vector<std::vector<int>> rows;
        for (std::size_t r : nearestTemplates(haps, 2 * j, 2 * j + 1, static_cast<std::size_t>(K)))
            rows.push_back(haps[r]);
        return rows;
    };
    std::unique_ptr<gsl_rng, GeneratorFree> generator(gsl_rng_alloc(gsl_rng_mt19937));
    if (!generator) return first;
    gsl_rng_set(generator.get(), seed);
    for (int sweep = 0; sweep < settings.drawnSweeps; ++sweep) {
        for (std::size_t j : phased) {
            checkInterrupt();
            set(j, copyingDraw(genotypes[j], templatesOf(j), switches, miscopy, generator.get()));
        }
    }
    for (int sweep = 0; sweep < settings.bestSweeps; ++sweep) {
        bool changed = false;
        for (std::size_t j : phased) {
            checkInterrupt();
            const CopyingPath best = copyingViterbi(genotypes[j], templatesOf(j), haps[2 * j], switches,
                                                    miscopy);
            // set stands first so that it runs even when `changed` is already true; the other way
            // round, || would skip the update.
            changed = set(j, best.first) || changed;
        }
        // These sweeps use no random numbers, so after one without a change the next would repeat
        // it exactly.
        if (!changed) break;
    }
    return first;
}
