// Times drawn strictly inside their window, and proposals that find no valid
// value: a node at its child's time gives a branch of length 0, along which
// no allele may change, and a chain must not end on such a draw.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "helpers.h"
#include "proposals/local.h"
#include "proposals/major.h"
#include "proposals/minor.h"
#include "proposals/node_values.h"
#include "scripted_rng.h"
#include "tree/check.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

double above(double x, int steps) {
    for (int k = 0; k < steps; ++k) x = std::nextafter(x, 2 * x + 1);
    return x;
}

TEST(OpenDraws, UniformStaysStrictlyInsideItsWindow) {
    struct Case {
        const char* what;
        double a, b;
        std::vector<double> uniforms;
        double expected;  // NaN: no value
        std::size_t drawn;
    };
    const std::vector<Case> cases = {
        {"inside: the draw generateUnif makes", 0.5, 2.0, {0.5}, 1.25, 1},
        // u of exactly 0 gives the child's time; the next draw counts.
        {"u = 0 is drawn again", 0.0, 0.12, {0.0, 0.25}, 0.03, 2},
        // Two doubles wide: 0.1 rounds onto a, 0.5 onto the one inside.
        {"rounded onto a bound", 1.0, above(1.0, 2), {0.1, 0.5}, above(1.0, 1), 2},
        {"rounded onto the upper bound", 1.0, above(1.0, 2), {0.9, 0.5}, above(1.0, 1), 2},
        {"no double inside", 1.0, above(1.0, 1), {0.5}, kNaN, 0},
        {"empty window", 1.0, 1.0, {0.5}, kNaN, 0},
        {"reversed window", 2.0, 1.0, {0.5}, kNaN, 0},
        {"NaN bound", kNaN, 1.0, {0.5}, kNaN, 0},
        {"every draw on a bound", 0.0, 1.0, std::vector<double>(64, 0.0), kNaN, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRng scripted(c.uniforms);
        const double t = generateUnifOpen(c.a, c.b);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(t)) << t;
        else
            EXPECT_EQ(t, c.expected);
        EXPECT_EQ(scripted.drawn(), c.drawn);
    }
}

TEST(OpenDraws, ExponentialWaitMovesItsOriginOn) {
    struct Case {
        const char* what;
        double rate, origin;
        std::vector<double> uniforms;
        double expected;
        std::size_t drawn;
    };
    const double big = 1e17;  // doubles 16 apart there
    const std::vector<Case> cases = {
        {"a wait as generateExp draws it", 2.0, 0.0, {0.5}, -std::log1p(-0.5) / 2, 1},
        {"a wait of 0 is drawn again", 1.0, 0.0, {0.0, 0.5}, -std::log1p(-0.5), 2},
        {"a wait lost in the sum is drawn again", 1.0, big, {0.5, 1 - 1e-9},
         -std::log1p(-(1 - 1e-9)), 2},
        {"no wait reaches past the origin", 1.0, big, std::vector<double>(64, 0.5), kNaN, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedRng scripted(c.uniforms);
        const double wait = generateExpPast(c.rate, c.origin);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(wait)) << wait;
        else
            EXPECT_DOUBLE_EQ(wait, c.expected);
        EXPECT_EQ(scripted.drawn(), c.drawn);
    }
}

// Leaves 1 and 2 differ at marker 0 (left of the focal point) and both pass
// it up to node 4: a branch of length 0 under node 4 leaves it no allele.
const char* const kDifferingCherry =
    "5 0 4 3 1 0 2 0 2 0 00\n"
    "4 5 1 2 0.5 0.5 2 2 2 2 00\n"
    "1 4 0 0 0 0.5 2 2 2 2 00\n"
    "2 4 0 0 0 0.5 2 2 2 2 10\n"
    "3 5 0 0 0 1 2 2 2 2 00\n";
const std::vector<int> kFlank = {0, 1};
const std::vector<double> kLocations = {90, 110};
constexpr int kFocal = 100;
const AlleleFreqs kAlleleFreqs = {{0.5, 0.5}, {0.5, 0.5}};
const HaploFreqs kHaploFreqs = {{0.25, 0.25, 0.25, 0.25}};

void expectValidGenealogy(const std::vector<treeNode*>& nodes) {
    const std::vector<std::string> problems = checkTree(nodes, kFlank, 0);
    EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems.front());
}

TEST(LocalUpdate, TimeDrawOfZeroAtALeafCherryIsDrawnAgain) {
    // Node 4 is visited first: its acceptance uniform (0 accepts whatever
    // ratio is positive), then its time between its leaves (0) and the root
    // (1). A draw of exactly 0 used to put node 4 at time 0, and the allele
    // draw at marker 0 then stopped the run: "No valid allele for node 4".
    ScriptedRng scripted({0.0, 0.0, 0.25});
    TreeOwner tree = treeFromText(kDifferingCherry);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    CaptureConsole console;
    const int accepted =
        updateP3(nodes, kFlank, kFocal, kLocations, 1e-6, 1.0, kAlleleFreqs, kHaploFreqs);
    EXPECT_GE(accepted, 1);
    EXPECT_EQ(nodes[3]->time, 0.25);
    EXPECT_EQ(nodes[0]->branchLength, 0.25);
    EXPECT_EQ(console.text(), "");
    expectValidGenealogy(nodes);
}

TEST(LocalUpdate, NoValidAlleleForTheProposedTimeIsARejection) {
    // Theta 1e-7 over a branch of 1e-12 rounds the chance of a change to 0,
    // so the drawn time leaves node 4 no allele at marker 0; at its present
    // time (branches of 0.5) the state is possible. The node keeps its time
    // and sequence, and the sweep goes on to the root.
    ScriptedRng scripted({0.0, 1e-12});
    TreeOwner tree = treeFromText(kDifferingCherry);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 3);
    CaptureConsole console;
    updateP3(nodes, kFlank, kFocal, kLocations, 1e-6, 1e-7, kAlleleFreqs, kHaploFreqs);
    EXPECT_EQ(nodes[3]->time, 0.5);
    EXPECT_EQ(nodes[3]->seq, "00");
    EXPECT_EQ(nodes[0]->branchLength, 0.5);
    EXPECT_EQ(nodes[1]->branchLength, 0.5);
    EXPECT_EQ(console.text(), "");
    expectValidGenealogy(nodes);
    // The root's visit drew after node 4 gave up.
    EXPECT_GT(scripted.drawn(), 2u);
}

// Every uniform of a stream near 0: each time drawn lies a hair above the
// older child, so at a tiny theta many proposals find no allele. The major
// move must undo what it had changed and carry on.
TEST(MajorUpdate, ProposalsWithoutAValidAlleleLeaveTheGenealogyValid) {
    const char* const table =
        "7 0 5 6 1 0 2 0 2 0 00\n"
        "5 7 1 2 0.3 0.7 2 2 2 2 00\n"
        "1 5 0 0 0 0.3 2 2 2 2 00\n"
        "2 5 0 0 0 0.3 2 2 2 2 10\n"
        "6 7 3 4 0.6 0.4 2 2 2 2 00\n"
        "3 6 0 0 0 0.6 2 2 2 2 01\n"
        "4 6 0 0 0 0.6 2 2 2 2 11\n";
    std::vector<double> uniforms;
    for (int k = 0; k < 400; ++k) uniforms.push_back(k % 3 == 0 ? 0.4 : 1e-13);
    ScriptedRng scripted(uniforms);
    TreeOwner tree = treeFromText(table);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    CaptureConsole console;
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE("move " + std::to_string(k));
        updateP4(nodes, 1e-7, 1e-6, kFlank, kFocal, kLocations, kHaploFreqs, kAlleleFreqs);
        expectValidGenealogy(nodes);
    }
}

TEST(MinorUpdate, NoValidAlleleForTheNewParentIsARejection) {
    // Node 6 sits 2^-40 below the root 7, node 5 (allele '1' at marker 0,
    // which it does not pass up: R 1) 2^-39 below it. The move puts node 5
    // under node 6, where it passes marker 0 up (at this rho almost surely):
    // node 6 would need both node 5's '1' and the root's '0' across branches
    // too short for any change at theta 1e-7. No allele, so no move.
    const char* const table =
        "7 0 5 6 1 0 2 0 2 0 00\n"
        "6 7 1 2 0.9999999999990905052982270717620849609375 "
        "9.094947017729282379150390625e-13 2 2 2 2 00\n"
        "1 6 0 0 0 0.9999999999990905052982270717620849609375 2 2 2 2 00\n"
        "2 6 0 0 0 0.9999999999990905052982270717620849609375 2 2 2 2 00\n"
        "5 7 3 4 0.999999999998181010596454143524169921875 "
        "1.81898940354585647583007812e-12 2 1 2 2 10\n"
        "3 5 0 0 0 0.999999999998181010596454143524169921875 2 2 2 2 10\n"
        "4 5 0 0 0 0.999999999998181010596454143524169921875 2 2 2 2 10\n";
    ScriptedRng scripted({});
    TreeOwner tree = treeFromText(table);
    std::vector<treeNode*> nodes = indexTree(tree.get(), 4);
    expectValidGenealogy(nodes);
    const std::string before = [&] {
        std::ostringstream out;
        printTreeFull(tree.get(), out);
        return out.str();
    }();
    CaptureConsole console;
    EXPECT_EQ(updateP5(nodes, 1e-7, 1e-6, kFlank, kFocal, kLocations, kHaploFreqs, kAlleleFreqs),
              0);
    std::ostringstream after;
    printTreeFull(nodes.back(), after);
    EXPECT_EQ(after.str(), before);
    EXPECT_EQ(console.text(), "");
    expectValidGenealogy(nodes);
}

}  // namespace
