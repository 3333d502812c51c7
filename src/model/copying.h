// Starting phases of genotype data: all individuals phased together under a
// haplotype copying model (Li and Stephens 2003). Each haplotype of an
// individual is a mosaic of other individuals' current haplotypes (its
// templates), switching template between markers with a probability that
// grows with their distance and miscopying an allele with a small
// probability. The state of an individual is an ordered pair of templates;
// since a switch goes to every template alike, a step costs O(K^2).
#pragma once

#include <cstdint>
#include <vector>

#include <gsl/gsl_rng.h>

struct CopyingSettings {
    // Templates per individual: the haplotypes nearest its current two.
    int templates = 40;
    // Sweeps that draw each phase from the model given the others' come
    // first, since best-phase sweeps alone stop at the first phases that
    // agree with each other; best-phase sweeps then settle the phases.
    int drawnSweeps = 16;
    int bestSweeps = 10;
    // Expected template switches along the whole span, summed over the
    // templates (Li and Stephens' rho).
    double rho = 40;
};

// Per-template switch probability between consecutive markers.
std::vector<double> copyingSwitchProbabilities(const std::vector<double>& locations, int templates,
                                               double rho);
// Li and Stephens' miscopying probability for K templates.
double copyingMiscopyProbability(int templates);

struct CopyingPath {
    // The first haplotype at every marker (the genotype decides it where it
    // is homozygous).
    std::vector<int> first;
    // The log probability of the best pair of template paths with that phase.
    double logProbability = 0;
};

// The most probable phase of `genotype` when its two haplotypes copy the
// rows of `templates`. Heterozygous loci where the two copied templates
// carry the same allele leave the phase open: they keep the phase of
// `current` (a first haplotype) relative to the nearest settled locus.
CopyingPath copyingViterbi(const std::vector<int>& genotype,
                           const std::vector<std::vector<int>>& templates,
                           const std::vector<int>& current, const std::vector<double>& switches,
                           double miscopy);

// A first haplotype drawn from the copying model given the templates
// (forward filtering, backward sampling).
std::vector<int> copyingDraw(const std::vector<int>& genotype,
                             const std::vector<std::vector<int>>& templates,
                             const std::vector<double>& switches, double miscopy, gsl_rng* generator);

// The first haplotypes of all individuals (genotypes as codes 0, 1, 2),
// refined from `first`, with allele 1 at each individual's first
// heterozygous locus. The draws come from a generator of its own seeded with
// `seed`, so the run's stream is untouched. Polls the host's interrupt
// check between individuals (RunInterrupted).
std::vector<std::vector<int>> phaseByCopying(const std::vector<std::vector<int>>& genotypes,
                                             const std::vector<double>& locations,
                                             std::vector<std::vector<int>> first, std::uint32_t seed,
                                             const CopyingSettings& settings = CopyingSettings());
