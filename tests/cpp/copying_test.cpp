#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include <gsl/gsl_rng.h>

#include "model/copying.h"

namespace {

using Haplotypes = std::vector<std::vector<int>>;

// Every pair of template paths and every phase of the heterozygous loci,
// each with its log joint probability (a uniform start over the ordered
// pairs), handed to `visit` with the first haplotype.
template <typename Visit>
void enumerateCopying(const std::vector<int>& genotype, const Haplotypes& templates,
                      const std::vector<double>& switches, double miscopy, Visit visit) {
    const int K = static_cast<int>(templates.size()), L = static_cast<int>(genotype.size());
    std::vector<int> het;
    for (int l = 0; l < L; ++l) {
        if (genotype[l] == 1) het.push_back(l);
    }
    auto copy = [&](int allele, int a, int l) {
        return std::log(templates[a][l] == allele ? 1 - miscopy : miscopy);
    };
    auto step = [&](int from, int to, int l) {
        const double r = switches[l - 1];
        return std::log((from == to ? 1 - r : 0.0) + r / K);
    };
    int paths = 1;
    for (int l = 0; l < L; ++l) paths *= K;
    std::vector<int> a(L), b(L), first(L);
    for (int pa = 0; pa < paths; ++pa) {
        for (int l = 0, x = pa; l < L; ++l, x /= K) a[l] = x % K;
        for (int pb = 0; pb < paths; ++pb) {
            for (int l = 0, x = pb; l < L; ++l, x /= K) b[l] = x % K;
            double route = -2 * std::log(static_cast<double>(K));
            for (int l = 1; l < L; ++l) route += step(a[l - 1], a[l], l) + step(b[l - 1], b[l], l);
            for (int phase = 0; phase < (1 << het.size()); ++phase) {
                double total = route;
                for (int l = 0, h = 0; l < L; ++l) {
                    first[l] = genotype[l] == 2 ? 1 : 0;
                    if (genotype[l] == 1) first[l] = (phase >> h++) & 1;
                    total += copy(first[l], a[l], l) + copy(genotype[l] - first[l], b[l], l);
                }
                visit(first, total);
            }
        }
    }
}

// Three templates at five markers, with a switch probability that differs
// along the markers.
const Haplotypes kTemplates = {{0, 1, 1, 0, 1}, {1, 1, 0, 0, 0}, {0, 0, 1, 1, 1}};
const std::vector<double> kSwitches = {0.05, 0.3, 0.01, 0.2};
const std::vector<std::vector<int>> kGenotypes = {
    {1, 2, 1, 0, 1}, {1, 1, 1, 1, 1}, {0, 1, 2, 1, 1}, {1, 0, 0, 0, 1}, {2, 1, 1, 1, 0}};

TEST(CopyingViterbi, FindsTheBestPairOfPathsAndItsPhaseAsAnEnumerationDoes) {
    const double miscopy = 0.02;
    for (const std::vector<int>& g : kGenotypes) {
        double best = -INFINITY;
        std::map<std::vector<int>, double> bestOfPhase;
        enumerateCopying(g, kTemplates, kSwitches, miscopy, [&](const std::vector<int>& first, double p) {
            best = std::max(best, p);
            auto [at, fresh] = bestOfPhase.emplace(first, p);
            if (!fresh) at->second = std::max(at->second, p);
        });
        const CopyingPath got = copyingViterbi(g, kTemplates, std::vector<int>(g.size(), 0), kSwitches,
                                               miscopy);
        // Sums of at most a dozen logs: agreement far inside 1e-9.
        EXPECT_NEAR(got.logProbability, best, 1e-9);
        ASSERT_EQ(bestOfPhase.count(got.first), 1u);
        EXPECT_NEAR(bestOfPhase[got.first], best, 1e-9);
    }
}

TEST(CopyingViterbi, LociTheTemplatesLeaveOpenKeepTheCurrentPhase) {
    // Both haplotypes copy the one template, which carries 0 at loci 1 and 3
    // and 1 at locus 2: every phase is equally good apart from where the
    // genotype is homozygous, so the current phase of all loci stays, relative
    // to nothing settled.
    const Haplotypes one = {{1, 0, 1, 0}};
    const std::vector<int> g = {2, 1, 1, 1};
    const std::vector<double> switches = {0.1, 0.1, 0.1};
    const std::vector<int> current = {1, 0, 1, 1};
    EXPECT_EQ(copyingViterbi(g, one, current, switches, 0.01).first, current);
    // Two templates that differ at locus 1 settle it; loci 2 and 3 keep their
    // current phase relative to it.
    const Haplotypes two = {{1, 1, 0, 0}, {1, 0, 0, 0}};
    const std::vector<int> got = copyingViterbi(g, two, current, switches, 0.01).first;
    EXPECT_EQ(got[0], 1);
    EXPECT_EQ(got[2], got[1] == current[1] ? current[2] : 1 - current[2]);
    EXPECT_EQ(got[3], got[1] == current[1] ? current[3] : 1 - current[3]);
}

TEST(CopyingDraw, DrawsPhasesWithTheirPosteriorProbabilities) {
    // Switches frequent enough that no phase is certain.
    const double miscopy = 0.05;
    const std::vector<double> switches = {0.6, 0.9, 0.4, 0.8};
    std::unique_ptr<gsl_rng, void (*)(gsl_rng*)> generator(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
    gsl_rng_set(generator.get(), 17);
    for (const std::vector<int>& g : {kGenotypes[0], kGenotypes[2]}) {
        std::map<std::vector<int>, double> posterior;
        double total = 0;
        enumerateCopying(g, kTemplates, switches, miscopy, [&](const std::vector<int>& first, double p) {
            posterior[first] += std::exp(p);
            total += std::exp(p);
        });
        const int draws = 20000;
        std::map<std::vector<int>, int> seen;
        for (int k = 0; k < draws; ++k) {
            ++seen[copyingDraw(g, kTemplates, switches, miscopy, generator.get())];
        }
        for (const auto& [first, weight] : posterior) {
            const double p = weight / total;
            // Five binomial standard errors, and a floor for rare phases.
            const double tolerance = 5 * std::sqrt(p * (1 - p) / draws) + 1e-3;
            EXPECT_NEAR(seen[first] / static_cast<double>(draws), p, tolerance);
        }
        int outside = 0;
        for (const auto& [first, count] : seen) {
            if (!posterior.count(first)) outside += count;
        }
        EXPECT_EQ(outside, 0);
    }
}

// Six founders at 20 markers, every pair of them an individual.
struct Planted {
    Haplotypes haps, genotypes;
    std::vector<double> locations;
};

Planted plantedPhases() {
    const Haplotypes founders = {
        {0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1},
        {1, 0, 0, 1, 1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0},
        {0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1},
        {1, 1, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1, 1, 1, 0, 0},
        {0, 1, 0, 1, 0, 1, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 0, 1, 1, 0},
        {1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1, 0, 0, 1}};
    Planted p;
    for (int i = 0; i < 6; ++i) {
        for (int j = i + 1; j < 6; ++j) {
            p.haps.push_back(founders[i]);
            p.haps.push_back(founders[j]);
            std::vector<int> g(20);
            for (int l = 0; l < 20; ++l) g[l] = founders[i][l] + founders[j][l];
            p.genotypes.push_back(g);
        }
    }
    for (int l = 0; l < 20; ++l) p.locations.push_back(100.0 * (l + 1));
    return p;
}

// Switches of `first` against the planted first haplotypes.
int switchesAgainst(const Planted& p, const Haplotypes& first) {
    int switches = 0;
    for (std::size_t j = 0; j < p.genotypes.size(); ++j) {
        int previous = -1;
        for (int l = 0; l < 20; ++l) {
            if (p.genotypes[j][l] != 1) continue;
            const int agree = first[j][l] == p.haps[2 * j][l];
            if (previous >= 0 && agree != previous) ++switches;
            previous = agree;
        }
    }
    return switches;
}

TEST(PhaseByCopying, RecoversPlantedPhasesFromABadStartTheSameForASeed) {
    const Planted p = plantedPhases();
    // The start: alleles 1 and 0 in turn at the heterozygous loci of the
    // first haplotype. (Allele 1 at all of them is a start the sweeps cannot
    // leave: every first haplotype then looks like every other.)
    Haplotypes start = p.genotypes;
    for (auto& h : start) {
        int next = 1;
        for (int& x : h) {
            if (x == 1) {
                x = next;
                next = 1 - next;
            } else {
                x /= 2;
            }
        }
    }
    ASSERT_GT(switchesAgainst(p, start), 40);
    const Haplotypes got = phaseByCopying(p.genotypes, p.locations, start, 5);
    EXPECT_EQ(switchesAgainst(p, got), 0);
    EXPECT_EQ(phaseByCopying(p.genotypes, p.locations, start, 5), got);
    for (std::size_t j = 0; j < got.size(); ++j) {
        bool seenHet = false;
        for (int l = 0; l < 20; ++l) {
            const int g = p.genotypes[j][l];
            EXPECT_TRUE(g == 1 ? got[j][l] == 0 || got[j][l] == 1 : got[j][l] == g / 2);
            if (g == 1 && !seenHet) {
                EXPECT_EQ(got[j][l], 1) << "individual " << j;
                seenHet = true;
            }
        }
    }
}

TEST(PhaseByCopying, AwkwardInputsKeepTheStart) {
    const Planted p = plantedPhases();
    struct Case {
        Haplotypes genotypes, first;
    };
    const std::vector<Case> cases = {
        {{p.genotypes[0]}, {p.haps[1]}},  // one individual
        {{{0, 2, 0, 2}, {2, 2, 0, 0}}, {{0, 1, 0, 1}, {1, 1, 0, 0}}},  // no heterozygous locus
        {{{1, 0, 0, 2}, {0, 0, 1, 2}}, {{1, 0, 0, 1}, {0, 0, 1, 1}}},  // one each
    };
    for (const Case& c : cases) {
        const std::vector<double> locations(c.genotypes[0].size(), 7.0);
        EXPECT_EQ(phaseByCopying(c.genotypes, locations, c.first, 1), c.first);
    }
}

TEST(CopyingSettings, SwitchAndMiscopyProbabilities) {
    // Span 300, rho 40, 4 templates: 1 - exp(-40 d / 300 / 4).
    const std::vector<double> got = copyingSwitchProbabilities({0, 100, 100, 300}, 4, 40);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NEAR(got[0], 1 - std::exp(-40.0 * 100 / 300 / 4), 1e-14);
    EXPECT_EQ(got[1], 0.0);
    EXPECT_NEAR(got[2], 1 - std::exp(-40.0 * 200 / 300 / 4), 1e-14);
    // All markers at one place: no switch anywhere.
    EXPECT_EQ(copyingSwitchProbabilities({5, 5, 5}, 4, 40), std::vector<double>(2, 0.0));
    // theta = 1 / (1 + 1/2) = 2/3 for two templates: 0.5 (2/3) / (2 + 2/3) = 1/8.
    EXPECT_NEAR(copyingMiscopyProbability(2), 0.125, 1e-15);
}

}  // namespace
