// Shared test helpers: console capture, a seeded generator, text fixtures.
#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "base/console.h"
#include "base/error.h"
#include "input/genotypes.h"
#include "random/rng.h"
#include "tree/node.h"
#include "tree/text.h"

struct CaptureConsole {
    std::ostringstream out;
    ConsoleRedirect redirect{out};
    std::string text() const { return out.str(); }
};

// Genotype records read as the run reads them, with every phase listed (or
// the pairs of `haploList`), individual i on leaves 2i and 2i + 1.
inline std::vector<genoNode> readDictionary(const std::string& text, PairIndex& pairIndex,
                                            const std::vector<std::string>& haploList = {}) {
    std::vector<genoNode> genos;
    std::vector<int> multiHet;
    std::istringstream in(text);
    CaptureConsole quiet;
    readGenos(in, genos, multiHet, pairIndex, 1, haploList);
    for (std::size_t i = 0; i < genos.size(); ++i) {
        genos[i].hap1 = static_cast<int>(2 * i);
        genos[i].hap2 = static_cast<int>(2 * i + 1);
    }
    return genos;
}

// Haplotypes of genotype lines ("0 1 2 ..."): '1' on the first of each pair
// wherever the individual is heterozygous.
inline std::vector<std::string> firstPhaseHaplos(const std::string& genotypes) {
    std::vector<std::string> haplos;
    std::istringstream in(genotypes);
    for (std::string line; std::getline(in, line);) {
        std::string h1, h2;
        for (char c : line) {
            if (c == ' ') continue;
            h1 += c == '0' ? '0' : '1';
            h2 += c == '2' ? '1' : '0';
        }
        haplos.push_back(h1);
        haplos.push_back(h2);
    }
    return haplos;
}

struct SeededRng {
    RngSession session;
    explicit SeededRng(unsigned long seed = 1) { gsl_rng_set(rng, seed); }
};

// `call` must stop with the core's error carrying exactly `text`.
inline void expectError(const std::function<void()>& call, const std::string& text,
                        const std::string& context = "") {
    try {
        call();
        ADD_FAILURE() << "no error raised" << (context.empty() ? "" : " for ") << context;
    } catch (const ZorezaveError& e) {
        EXPECT_EQ(std::string(e.what()), text) << context;
    }
}

// A genealogy in node table form, read by the project's own reader.
inline TreeOwner treeFromText(const std::string& table) {
    std::istringstream in(table);
    return readInitialTree(in);
}

// An individual of genotype data whose haplotypes sit in slots hap1 and hap2.
inline genoNode genoRecord(const std::string& genotype, int indivNum, int hap1, int hap2) {
    genoNode g;
    g.genotype = genotype;
    g.indivNum = indivNum;
    g.hap1 = hap1;
    g.hap2 = hap2;
    for (int j = 0; j < static_cast<int>(genotype.size()); ++j)
        if (genotype[j] == '1') g.hetLoci.push_back(j);
    return g;
}

inline std::vector<treeNode*> indexTree(treeNode* root, int leaves) {
    std::vector<treeNode*> nodes(2 * leaves - 1, nullptr);
    getNodePtrs(nodes, root);
    return nodes;
}

// Leaves 1 and 2 join at 0.5 (node 4); node 4 and leaf 3 join at 1 (root 5).
// Two markers, one on each side of the focal point.
inline const char* const kThreeLeafTree =
    "5 0 4 3 1 0 2 0 2 0 01\n"
    "4 5 1 2 0.5 0.5 2 2 2 1 01\n"
    "1 4 0 0 0 0.5 2 2 2 2 01\n"
    "2 4 0 0 0 0.5 2 2 2 1 00\n"
    "3 5 0 0 0 1 2 1 2 2 11\n";
