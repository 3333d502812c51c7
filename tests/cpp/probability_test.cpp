#include "model/probability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "model/range_exps.h"
#include "swept_tree.h"

namespace {

// Two markers on each side of the focal point 10: indices 0 and 1 on the left
// (left marker numbers 2 and 1), 2 and 3 on the right (right marker numbers 1
// and 2). Distances after truncation: left d1 = 2 (2.1), d2 = 8; right d1 = 2
// (2.7), d2 = 10 (10.3).
// Leaves 1 and 2 join at 0.4 (node 4), node 4 and leaf 3 at 1 (root 5).
const char* const kFourMarkerTree =
    "5 0 4 3 1 0 3 0 3 0 0110\n"
    "4 5 1 2 0.4 0.6 3 2 3 1 0111\n"
    "1 4 0 0 0 0.4 3 3 3 2 1110\n"
    "2 4 0 0 0 0.4 3 1 3 3 1011\n"
    "3 5 0 0 0 1 3 3 3 3 0100\n";

struct FourMarkers {
    TreeOwner tree = treeFromText(kFourMarkerTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    std::vector<int> flank{1, 2};
    std::vector<double> locations{2.0, 7.9, 12.7, 20.3};
    int focal = 10;
    AlleleFreqs alleles{{0.6, 0.4}, {0.3, 0.7}, {0.45, 0.55}, {0.8, 0.2}};
    HaploFreqs haplos{{0.1, 0.2, 0.25, 0.45}, {0.15, 0.15, 0.3, 0.4}, {0.05, 0.35, 0.25, 0.35}};
    treeNode* node(int id) const { return nodes[id - 1]; }
};

void expectFailure(const std::function<void()>& call, const std::string& text) {
    CaptureConsole console;
    expectError(call, text);
    EXPECT_EQ(console.text(), text + "\n");
}

TEST(ProbGamma, DensityAndItsEdges) {
    // shape 2, scale 1 at x = 2: x e^-x = 2 e^-2.
    EXPECT_NEAR(probGamma(2, 2, 1), 2 * std::exp(-2.0), 1e-15);
    // shape 1, scale 0.1 at x = 0.3: 10 e^-3.
    EXPECT_NEAR(probGamma(0.3, 1, 0.1), 10 * std::exp(-3.0), 1e-13);
    EXPECT_EQ(probGamma(0, 2, 1), 0);
    EXPECT_EQ(probGamma(-1, 2, 1), 0);
    EXPECT_EQ(probGamma(std::numeric_limits<double>::quiet_NaN(), 2, 1), 0);
    EXPECT_EQ(probGamma(std::numeric_limits<double>::infinity(), 2, 1), 0);
}

TEST(ProbGamma, RejectsAPriorThatIsNoDensity) {
    expectFailure([] { probGamma(1, 0, 0.1); },
                  "ERROR: the gamma density needs a positive, finite shape and scale "
                  "(shape 0, scale 0.1)");
    expectFailure([] { probGamma(1, 2, -1); },
                  "ERROR: the gamma density needs a positive, finite shape and scale "
                  "(shape 2, scale -1)");
    expectFailure([] { probGamma(1, std::nan(""), 1); },
                  "ERROR: the gamma density needs a positive, finite shape and scale "
                  "(shape nan, scale 1)");
}

TEST(ProbT, SumsCoalescentIntervals) {
    FourMarkers f;
    // Interval ending at position 3: 3 lineages, lambda 3, length 0.4;
    // ending at the root (4): 2 lineages, lambda 1, length 0.6.
    // ln3 - 3*0.4 + ln1 - 0.6 = ln3 - 1.8.
    EXPECT_NEAR(probT(f.nodes, 3, 4), std::log(3.0) - 1.8, 1e-12);
    EXPECT_NEAR(probT(f.nodes, 3, 3), std::log(3.0) - 1.2, 1e-12);
    EXPECT_NEAR(probT(f.nodes, 4, 4), -0.6, 1e-12);
    EXPECT_EQ(probT(f.nodes, 4, 3), 0);
}

TEST(ProbT, TiedTimesContributeTheirTerm) {
    // Four leaves; nodes 5 and 6 both at 0.5, root 7 at 1.
    TreeOwner tree = treeFromText(
        "7 0 5 6 1 0 2 0 2 0 01\n"
        "5 7 1 2 0.5 0.5 2 2 2 2 01\n"
        "1 5 0 0 0 0.5 2 2 2 2 01\n"
        "2 5 0 0 0 0.5 2 2 2 2 01\n"
        "6 7 3 4 0.5 0.5 2 2 2 2 01\n"
        "3 6 0 0 0 0.5 2 2 2 2 01\n"
        "4 6 0 0 0 0.5 2 2 2 2 01\n");
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    // (ln6 - 6*0.5) + (ln3 - 3*0) + (ln1 - 1*0.5) = ln6 + ln3 - 3.5; the
    // terms before the tie are kept.
    EXPECT_NEAR(probT(nodes, 4, 6), std::log(6.0) + std::log(3.0) - 3.5, 1e-12);
    EXPECT_NEAR(probT(nodes, 5, 5), std::log(3.0), 1e-12);
}

TEST(ProbT, RangeOutsideTheListIsAnError) {
    FourMarkers f;
    expectFailure([&] { probT(f.nodes, 0, 4); },
                  "ERROR: probT: intervals 0 to 4 are outside a node list of 5 entries");
    expectFailure([&] { probT(f.nodes, 3, 5); },
                  "ERROR: probT: intervals 3 to 5 are outside a node list of 5 entries");
}

TEST(ProbRsided, EveryCaseOnBothSides) {
    FourMarkers f;
    const double rho = 2;  // x = rho * t / 2 = branch length
    struct Case {
        int id;
        const char* side;
        double expected;
    };
    const Case cases[] = {
        // r = z: exp(-x d_{z-1}).
        {3, "left", std::exp(-1.0 * 8)},
        {3, "right", std::exp(-1.0 * 10)},
        {1, "left", std::exp(-0.4 * 8)},
        {2, "right", std::exp(-0.4 * 10)},
        // r = 0 at the root.
        {5, "left", 1},
        {5, "right", 1},
        // r = 1 < z: 1 - exp(-x d_1); on the right d_1 is 2.7 truncated to 2.
        {2, "left", 1 - std::exp(-0.4 * 2)},
        {4, "right", 1 - std::exp(-0.6 * 2)},
        // 1 < r < z: exp(-x d_{r-1}) - exp(-x d_r).
        {1, "right", std::exp(-0.4 * 2) - std::exp(-0.4 * 10)},
        {4, "left", std::exp(-0.6 * 2) - std::exp(-0.6 * 8)},
    };
    CaptureConsole console;
    for (const Case& c : cases) {
        EXPECT_NEAR(probRsided(c.side, f.node(c.id), rho, f.flank, f.locations, f.focal),
                    c.expected, 1e-14)
            << "node " << c.id << " " << c.side;
    }
    // Any side string but "left" is the right side.
    EXPECT_EQ(probRsided("other", f.node(4), rho, f.flank, f.locations, f.focal),
              probRsided("right", f.node(4), rho, f.flank, f.locations, f.focal));
    EXPECT_NEAR(probRi(f.node(4), rho, f.flank, f.locations, f.focal),
                (std::exp(-1.2) - std::exp(-4.8)) * (1 - std::exp(-1.2)), 1e-14);
    EXPECT_EQ(console.text(), "");
}

TEST(ProbRsided, SmallZAndRAboveZ) {
    FourMarkers f;
    treeNode node;
    node.branchLength = 5;
    node.zLeft = node.rLeft = 1;  // no material beyond the focal point
    node.zRight = node.rRight = 0;
    EXPECT_EQ(probRsided("left", &node, 2, f.flank, f.locations, f.focal), 1);
    EXPECT_EQ(probRsided("right", &node, 2, f.flank, f.locations, f.focal), 1);

    // r > z warns and gives 0 without looking up a distance, however far out r is.
    node.zLeft = 2;
    node.rLeft = 9;
    CaptureConsole console;
    EXPECT_EQ(probRsided("left", &node, 2, f.flank, f.locations, f.focal), 0);
    EXPECT_EQ(console.text(), "WARNING: r > z; Problem in generating probabilities for r\n");
}

TEST(ProbRsided, BranchOfLengthZero) {
    FourMarkers f;
    treeNode* leaf = f.node(1);
    leaf->branchLength = 0;
    EXPECT_EQ(probRsided("left", leaf, 2, f.flank, f.locations, f.focal), 1);   // r = z
    EXPECT_EQ(probRsided("right", leaf, 2, f.flank, f.locations, f.focal), 0);  // r < z
}

TEST(ProbRsided, RValueBeyondTheSideIsAnError) {
    FourMarkers f;
    treeNode* leaf = f.node(3);
    leaf->zLeft = leaf->rLeft = 4;  // the left side has two markers
    expectFailure([&] { probRsided("left", leaf, 2, f.flank, f.locations, f.focal); },
                  "ERROR: node 3 has left R value 4 and z value 4, which need left marker "
                  "number 3, outside the markers of that side");
    leaf->rRight = 5;
    leaf->zRight = 6;
    expectFailure([&] { probRsided("right", leaf, 2, f.flank, f.locations, f.focal); },
                  "ERROR: node 3 has right R value 5 and z value 6, which need right marker "
                  "number 4, outside the markers of that side");
}

TEST(ProbSij, ThreeCasesOnBothSides) {
    FourMarkers f;
    const double theta = 1;  // e = exp(-theta t / 2)
    const double e4 = std::exp(-0.2);
    const double e10 = std::exp(-0.5);
    struct Case {
        int id;
        const char* side;
        int j;
        double expected;
    };
    const Case cases[] = {
        // Passed down the branch: (1 +- e) / 2 for same / different allele.
        {1, "left", 1, (1 + e4) / 2},
        {1, "left", 0, (1 - e4) / 2},
        {3, "right", 2, (1 - e10) / 2},
        {3, "right", 3, (1 + e10) / 2},
        // First marker beyond the break: alleleFreqs[j][a_j].
        {2, "left", 1, 0.3},
        {4, "right", 2, 0.55},
        // Further out, conditioned inward. Leaf 2 "1011" at j = 0:
        // haploFreqs[0][2*1 + 0] / alleleFreqs[1][0].
        {2, "left", 0, 0.25 / 0.3},
        // Node 4 "0111" at j = 3: haploFreqs[2][2*1 + 1] / alleleFreqs[2][1].
        {4, "right", 3, 0.35 / 0.55},
        // The root "0110" starts at the flanking markers.
        {5, "left", 1, 0.7},
        {5, "left", 0, 0.2 / 0.7},  // haploFreqs[0][2*0 + 1] / alleleFreqs[1][1]
        {5, "right", 2, 0.55},
        {5, "right", 3, 0.25 / 0.55},  // haploFreqs[2][2*1 + 0] / alleleFreqs[2][1]
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(probSij(c.side, f.node(c.id), c.j, theta, f.flank, f.alleles, f.haplos),
                    c.expected, 1e-14)
            << "node " << c.id << " " << c.side << " marker " << c.j;
    }
}

TEST(ProbSij, BranchOfLengthZero) {
    FourMarkers f;
    treeNode* leaf = f.node(1);
    leaf->branchLength = 0;
    EXPECT_EQ(probSij("left", leaf, 1, 1, f.flank, f.alleles, f.haplos), 1);
    EXPECT_EQ(probSij("left", leaf, 0, 1, f.flank, f.alleles, f.haplos), 0);
}

TEST(ProbSij, InvalidArguments) {
    FourMarkers f;
    treeNode* root = f.node(5);
    changeS(root, "-110");
    expectFailure([&] { probSij("left", root, 0, 1, f.flank, f.alleles, f.haplos); },
                  "ERROR: node 5 has '-' at marker index 0; a population frequency needs '0' "
                  "or '1' there");
    // A table that does not cover the marker.
    const AlleleFreqs none;
    expectFailure([&] { probSij("right", f.node(4), 2, 1, f.flank, none, f.haplos); },
                  "ERROR: marker index 2 is outside the sequence or the frequency tables for "
                  "node 4 (right R value 1, z value 3)");
}

TEST(ProbSi, ProductsOverCarriedAndPassedMarkers) {
    FourMarkers f;
    const double e = std::exp(-0.2);  // leaf 1: theta 1, branch 0.4
    // Leaf 1 "1110" below node 4 "0111": markers 1 and 2 equal, 0 differs, all
    // passed down; marker 3 is the first beyond the right break (alleleFreqs[3][0]).
    const double passed = (1 + e) / 2 * (1 - e) / 2 * (1 + e) / 2;
    EXPECT_NEAR(probSiNoHap(f.node(1), 1, f.flank), passed, 1e-15);
    EXPECT_NEAR(probSi(f.node(1), 1, f.flank, f.alleles, f.haplos), passed * 0.8, 1e-15);
    // The root: 0.7 * (0.2 / 0.7) * 0.55 * (0.25 / 0.55) = 0.2 * 0.25.
    EXPECT_NEAR(probSi(f.node(5), 1, f.flank, f.alleles, f.haplos), 0.05, 1e-15);
    EXPECT_EQ(probSiNoHap(f.node(5), 1, f.flank), 1);
    treeNode bare;
    EXPECT_EQ(probSi(&bare, 1, f.flank, f.alleles, f.haplos), 1);
}

TEST(ProbSi, ZBeyondTheSideIsAnError) {
    FourMarkers f;
    treeNode* leaf = f.node(3);
    leaf->zLeft = leaf->rLeft = 4;
    expectFailure([&] { probSi(leaf, 1, f.flank, f.alleles, f.haplos); },
                  "ERROR: marker index -1 is outside the sequence or the frequency tables for "
                  "node 3 (left R value 4, z value 4)");
}

TEST(ProbAllRelative, ThreeLeafTreeByHand) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    const std::vector<int> flank{0, 1};
    const std::vector<double> locations{7.5, 13.2};  // d_left = 2, d_right = 3
    const AlleleFreqs alleles{{0.6, 0.4}, {0.3, 0.7}};
    const HaploFreqs haplos{{0.1, 0.5, 0.2, 0.2}};
    // rho 2, theta 1, gamma shape 2 scale 1; x = rho t / 2 = t, e(t) = exp(-t/2).
    // gamma:  ln(2 e^-2)                                  = ln2 - 2
    // times:  (ln3 - 3*0.5) + (ln1 - 1*0.5)               = ln3 - 2
    // R:      leaf 1 (t .5, r=z both):  -1 - 1.5
    //         leaf 2 (left r=z, right r=1<z): -1 + ln(1 - e^-1.5)
    //         node 4 (same as leaf 2):          -1 + ln(1 - e^-1.5)
    //         leaf 3 (t 1, left r=1<z, right r=z): ln(1 - e^-2) - 3
    // seq:    leaf 1: both passed, equal: 2 ln((1 + e(.5))/2)
    //         leaf 2: left passed equal, right first beyond: ln((1+e(.5))/2) + ln .3
    //         node 4: left passed equal, right first beyond: ln((1+e(.5))/2) + ln .7
    //         leaf 3: left first beyond, right passed equal: ln .4 + ln((1+e(1))/2)
    //         root:   both flanking markers from alleleFreqs: ln .6 + ln .7
    // total = -1.3068528194400546 - 0.9013877113318902 - 8.150378375719766
    //         - 4.032340286947791 = -14.390959193439501
    EXPECT_NEAR(probAll_relative(nodes, 2, 1, flank, locations, 10, alleles, haplos, 2, 1),
                -14.390959193439501, 1e-12);
    const double atZero =
        probAll_relative(nodes, 0, 1, flank, locations, 10, alleles, haplos, 2, 1);
    EXPECT_TRUE(std::isinf(atZero) && atZero < 0);
}

TEST(CheckValue, TypesAndWarnings) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int type;
        const char* text;
        bool warned;
    };
    const Case cases[] = {
        {0, 0, "WARNING: 0 value\n", true},
        {0, 1, "", false},
        {0, 2, "WARNING: 0 value\n", true},
        {inf, 0, "", false},
        {inf, 1, "WARNING: infinity value\n", true},
        {inf, 2, "WARNING: infinity value\n", true},
        {-inf, 2, "", false},
        {std::nan(""), 2, "", false},
        {0.5, 2, "", false},
        {0, 3, "", false},
        {inf, -1, "", false},
    };
    for (const Case& c : cases) {
        CaptureConsole console;
        EXPECT_EQ(checkValue(c.value, c.type), c.warned) << c.value << " type " << c.type;
        EXPECT_EQ(console.text(), c.text) << c.value << " type " << c.type;
    }
}

// What a call gives, to the last bit: each value it produced or the error it
// raised, and what it printed.
std::string outcome(const std::function<std::vector<double>()>& call) {
    CaptureConsole console;
    std::ostringstream out;
    out << std::hexfloat;
    try {
        for (double value : call()) out << value << " ";
    } catch (const ZorezaveError& e) {
        out << "error: " << e.what();
    }
    return out.str() + "| " + console.text();
}

std::string outcome(const std::function<double()>& call) {
    return outcome([&] { return std::vector<double>{call()}; });
}

// The tabled paths of the per-node loops must give what the checked
// functions give, bit for bit, on every node of a genealogy in mid-chain.
TEST(TabledPaths, GiveTheCheckedResultsOnEveryNode) {
    SweptTree t;
    const MarkerLayout layout = getMarkerLayout(t.flank, t.locations, t.focal);
    const int markers = static_cast<int>(t.locations.size());
    const SequenceFactors factors = getSequenceFactors(t.flank, t.alleles, t.pairs, markers);
    ASSERT_EQ(factors.markers, markers);
    for (treeNode* node : t.nodes) {
        SCOPED_TRACE("node " + std::to_string(node->id));
        for (double theta : {t.theta, 0.3}) {
            EXPECT_EQ(outcome([&] { return probSi(node, theta, factors); }),
                      outcome([&] { return probSi(node, theta, t.flank, t.alleles, t.pairs); }));
        }
        for (double rho : {t.rho, 2.0}) {
            EXPECT_EQ(outcome([&] { return probRi(node, rho, layout); }),
                      outcome([&] { return probRi(node, rho, t.flank, t.locations, t.focal); }));
        }
    }
}

// The same on 20 markers a side, where branches pass long runs of markers
// down, some matching their parent's alleles throughout, some not.
TEST(TabledPaths, GiveTheCheckedResultsOnLongSequences) {
    SeededRng seeded{11};
    const std::vector<int> flank{19, 21};
    std::vector<double> locations;
    for (int j = 0; j < 41; ++j) locations.push_back(10.0 + 7.3 * j);
    const int focal = static_cast<int>(locations[20]);
    std::vector<std::string> haplos;
    for (int k = 0; k < 12; ++k) {
        std::string h;
        for (std::size_t j = 0; j < locations.size(); ++j)
            h += gsl_rng_uniform(rng) < (k < 6 ? 0.05 : 0.4) ? '1' : '0';
        haplos.push_back(h);
    }
    AlleleFreqs alleles;
    HaploFreqs pairs;
    alleleProbs(haplos, alleles);
    haploProbs(haplos, pairs);
    CaptureConsole quiet;
    TreeOwner tree = createInitialTree(haplos, flank, locations, focal, 0.01);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 12);
    const SequenceFactors factors = getSequenceFactors(flank, alleles, pairs, 41);
    ASSERT_EQ(factors.markers, 41);
    int longRuns = 0;
    for (int sweep = 0; sweep < 6; ++sweep) {
        for (treeNode* node : nodes) {
            SCOPED_TRACE("sweep " + std::to_string(sweep) + " node " + std::to_string(node->id));
            if (node->parent && std::min(node->rLeft, node->rRight) >= 10) ++longRuns;
            for (double theta : {0.05, 2.0}) {
                EXPECT_EQ(outcome([&] { return probSi(node, theta, factors); }),
                          outcome([&] { return probSi(node, theta, flank, alleles, pairs); }));
            }
        }
        updateP3(nodes, flank, focal, locations, 0.01, 0.05, alleles, pairs);
    }
    EXPECT_GT(longRuns, 20);
}

// Every range of R values, inside and beyond the node's z value and the
// side's markers, with the warnings and errors of probRsided.
TEST(TabledPaths, RValueRangesMatchProbRsidedValueByValue) {
    SweptTree t;
    const MarkerLayout layout = getMarkerLayout(t.flank, t.locations, t.focal);
    // The same ranges with their exponentials kept from call to call.
    MarkerLayout kept = getMarkerLayout(t.flank, t.locations, t.focal);
    RangeExpTable exps;
    exps.bind(kept, t.nodes);
    kept.exps = &exps;
    int compared = 0;
    for (treeNode* node : t.nodes) {
        if (!node->parent) continue;
        for (const char* side : {"left", "right"}) {
            const bool left = std::string(side) == "left";
            int& r = left ? node->rLeft : node->rRight;
            const int z = left ? node->zLeft : node->zRight;
            const int saved = r;
            for (int lower = 0; lower <= z + 1; ++lower) {
                for (int upper = lower - 1; upper <= z + 1; ++upper) {
                    SCOPED_TRACE("node " + std::to_string(node->id) + " " + side + " " +
                                 std::to_string(lower) + ".." + std::to_string(upper));
                    const std::string expected = outcome([&] {
                        std::vector<double> values;
                        for (r = lower; r <= upper; ++r)
                            values.push_back(probRsided(side, node, t.rho, t.flank, t.locations,
                                                        t.focal));
                        r = saved;
                        return values;
                    });
                    r = saved;
                    EXPECT_EQ(outcome([&] {
                                  std::vector<double> values;
                                  probRsidedRange(left, node, t.rho, layout, lower, upper, values);
                                  return values;
                              }),
                              expected);
                    EXPECT_EQ(outcome([&] {
                                  std::vector<double> values;
                                  probRsidedRange(left, node, t.rho, kept, lower, upper, values);
                                  return values;
                              }),
                              expected);
                    ++compared;
                }
            }
        }
    }
    EXPECT_GT(compared, 500);
}

// Where the tables or the sequences do not allow the tabled product, the
// checked one runs and reports the same problem.
TEST(TabledPaths, SequenceProblemsGiveTheCheckedErrors) {
    struct Case {
        const char* name;
        std::function<void(treeNode* root, AlleleFreqs& alleles, HaploFreqs& pairs)> spoil;
    };
    const Case cases[] = {
        {"no allele further out", [](treeNode* root, AlleleFreqs&, HaploFreqs&) { root->seq[2] = '-'; }},
        {"no allele at the inner neighbour",
         [](treeNode* root, AlleleFreqs&, HaploFreqs&) { root->seq[6] = 'x'; }},
        {"allele table short of the markers",
         [](treeNode*, AlleleFreqs& alleles, HaploFreqs&) { alleles.pop_back(); }},
        {"pair table short of the markers",
         [](treeNode*, AlleleFreqs&, HaploFreqs& pairs) { pairs.resize(2); }},
        {"a pair row without four entries",
         [](treeNode*, AlleleFreqs&, HaploFreqs& pairs) { pairs[6].pop_back(); }},
        {"a sequence longer than the tables",
         [](treeNode* root, AlleleFreqs&, HaploFreqs&) { root->seq += "0"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SweptTree t;
        treeNode* root = t.nodes.back();
        root->zLeft = root->zRight = 5;  // the root carries every marker
        c.spoil(root, t.alleles, t.pairs);
        const SequenceFactors factors =
            getSequenceFactors(t.flank, t.alleles, t.pairs, static_cast<int>(t.locations.size()));
        const std::string checked =
            outcome([&] { return probSi(root, t.theta, t.flank, t.alleles, t.pairs); });
        EXPECT_NE(checked.find("error"), std::string::npos) << checked;
        EXPECT_EQ(outcome([&] { return probSi(root, t.theta, factors); }), checked);
    }
}

// After one node moves, probT as it was is recovered to the last bit, and
// the change read from the moved intervals lies within its stated bound of
// the difference of the two full sums.
TEST(ProbTMove, RecoversTheSumBeforeAndBoundsTheChange) {
    SweptTree t;
    std::vector<treeNode*>& nodes = t.nodes;
    const int n = 16;
    const int size = static_cast<int>(nodes.size());
    int crossings = 0;
    for (int position = n; position < size; ++position) {
        treeNode* v = nodes[position];
        const double lo = std::max(v->child1->time, v->child2->time);
        const double hi = v->parent ? v->parent->time : v->time + 1.5;
        const int a = v->child1->time == 0 ? n : v->child1->id;
        const int b = v->parent ? v->parent->id - 1 : v->id - 1;
        const int start = std::max(v->child1->id, v->child2->id);
        const int end = v->parent ? v->parent->id - 1 : size;
        for (double fraction : {0.01, 0.3, 0.7, 0.99}) {
            SCOPED_TRACE("node " + std::to_string(v->id) + " to " + std::to_string(fraction));
            const double oldTime = v->time;
            const int from = v->id - 1;
            const double before = probT(nodes, a, b);
            changeT(v, lo + fraction * (hi - lo));
            const int to = moveNodePtr(nodes, from, start, end);
            if (to != from) ++crossings;
            EXPECT_EQ(probTBeforeMove(nodes, a, b, from, to, oldTime), before);
            const ProbTChange c = probTMoveChange(nodes, a, b, from, to, oldTime);
            const double after = probT(nodes, a, b);
            EXPECT_LE(std::abs((after - before) - c.change), c.error);
            EXPECT_GE(c.sizes, std::abs(after));
            EXPECT_GE(c.sizes, std::abs(before));
            changeT(v, oldTime);
            moveNodePtr(nodes, v->id - 1, start, end);
        }
    }
    EXPECT_GT(crossings, 10);
}

}  // namespace
