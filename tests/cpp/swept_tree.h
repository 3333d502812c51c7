// A genealogy in mid-chain for tests that compare two ways of computing the
// same thing over many varied nodes: 16 random sequences over 9 markers (four
// on each side and one at the focal point), a UPGMA start and a few local
// sweeps, so that R values, z values and ancestral sequences are varied;
// or the same over more markers.
#pragma once

#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "helpers.h"
#include "input/frequencies.h"
#include "model/probability.h"
#include "proposals/local.h"
#include "random/rng.h"
#include "tree/build.h"
#include "tree/node.h"

struct SweptTree {
    SeededRng seeded{7};
    std::vector<int> flank{3, 5};
    std::vector<double> locations{5, 13, 24, 38, 50, 61, 70.6, 84, 99};
    int focal = 50;
    double theta = 1.5;
    double rho = 0.5;
    std::vector<std::string> haplos;
    AlleleFreqs alleles;
    HaploFreqs pairs;
    TreeOwner tree;
    std::vector<treeNode*> nodes;

    SweptTree() { build(); }
    // The same over `perSide` markers on each side of one at the focal point,
    // 2.3 apart: long enough runs of markers for the loops that take eight
    // markers at once.
    explicit SweptTree(int perSide) : flank{perSide - 1, perSide + 1}, locations() {
        for (int k = 0; k <= 2 * perSide; ++k) locations.push_back(focal + 2.3 * (k - perSide));
        build();
    }

    void build() {
        for (int k = 0; k < 16; ++k) {
            std::string h;
            for (std::size_t j = 0; j < locations.size(); ++j)
                h += gsl_rng_uniform(rng) < 0.35 ? '1' : '0';
            haplos.push_back(h);
        }
        alleleProbs(haplos, alleles);
        haploProbs(haplos, pairs);
        CaptureConsole quiet;
        tree = createInitialTree(haplos, flank, locations, focal, rho);
        nodes = indexTree(tree.get(), static_cast<int>(haplos.size()));
        for (int sweep = 0; sweep < 5; ++sweep)
            updateP3(nodes, flank, focal, locations, rho, theta, alleles, pairs);
    }
};
