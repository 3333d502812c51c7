#include "model/range_exps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "swept_tree.h"

namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Every value a row gives must be exp's own for the x asked, whatever was
// asked before: other x for the same node (the older of two gives way),
// other nodes with the same x (whose values may be copied), ranges that
// extend what a slot holds on either end.
void expectRowsAreExps(RangeExpTable& table, const MarkerLayout& layout,
                       const std::vector<treeNode*>& nodes, unsigned seed) {
    std::mt19937 pick(seed);
    const double xs[] = {0.0, 0.013, 0.25, 0.25000000000000006, 3.5, 41.0};
    int asked = 0;
    for (int call = 0; call < 4000; ++call) {
        treeNode* node = nodes[pick() % nodes.size()];
        const bool left = pick() % 2 == 0;
        const double x = xs[pick() % 6];
        const std::vector<double>& d = left ? layout.leftDistances : layout.rightDistances;
        const int size = static_cast<int>(d.size());
        int a = static_cast<int>(pick() % size);
        int b = static_cast<int>(pick() % size);
        if (a > b) std::swap(a, b);
        const double* row = table.row(node, left, x, a, b);
        ASSERT_NE(row, nullptr);
        for (int k = a; k <= b; ++k) {
            ASSERT_EQ(bitsOf(row[k]), bitsOf(std::exp(-x * d[static_cast<std::size_t>(k)])))
                << "call " << call << " node " << node->id << (left ? " left" : " right")
                << " x " << x << " k " << k;
            ++asked;
        }
    }
    EXPECT_GT(asked, 4000);
}

TEST(RangeExpTable, GivesExpsOwnValuesWhateverWasAskedBefore) {
    SweptTree t;
    const MarkerLayout layout = getMarkerLayout(t.flank, t.locations, t.focal);
    RangeExpTable table;
    table.bind(layout, t.nodes);
    expectRowsAreExps(table, layout, t.nodes, 1);
    // Bound again to the same nodes, it keeps what it holds; the values stay
    // right.
    table.bind(layout, t.nodes);
    expectRowsAreExps(table, layout, t.nodes, 2);
}

TEST(RangeExpTable, ForgetsValuesOfOtherDistancesAndServesOnlyItsNodes) {
    SweptTree t;
    const MarkerLayout layout = getMarkerLayout(t.flank, t.locations, t.focal);
    RangeExpTable table;
    table.bind(layout, t.nodes);
    expectRowsAreExps(table, layout, t.nodes, 3);

    // The markers moved: the same nodes and x must not get the old values.
    std::vector<double> moved = t.locations;
    for (double& l : moved) l = 2 * l - t.focal;
    const MarkerLayout other = getMarkerLayout(t.flank, moved, t.focal);
    ASSERT_NE(other.leftDistances, layout.leftDistances);
    table.bind(other, t.nodes);
    expectRowsAreExps(table, other, t.nodes, 4);

    // Another genealogy (a copy: other nodes) is served once bound, and the
    // nodes of the first are not.
    TreeOwner copy(copyTree(t.tree.get()));
    const std::vector<treeNode*> copied = indexTree(copy.get(), 16);
    table.bind(other, copied);
    EXPECT_EQ(table.row(t.nodes[0], true, 0.25, 1, 2), nullptr);
    expectRowsAreExps(table, other, copied, 5);
}

}  // namespace
