// The adapters lend a caller's genealogy to a chain copy for one move: it must
// come back, in the move's order, and never be freed by the copy, also when
// the move throws (a tree freed twice or lost shows under the sanitizers).
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "helpers.h"
#include "proposals/chain_copy.h"
#include "tree/node.h"

namespace {

TEST(LentCopy, HandsTheGenealogyAndRatesBackAlsoWhenTheMoveThrows) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::vector<treeNode*> nodes = indexTree(tree.release(), 3);
    struct ListOwner {
        std::vector<treeNode*>& nodes;
        ~ListOwner() { deleteTree(nodes.back()); }
    } owner{nodes};
    const std::vector<treeNode*> before = nodes;
    double theta = 1, rho = 2;
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "the move throws" : "the move returns");
        try {
            LentCopy lent(nodes, theta, rho);
            // The copy holds the genealogy, not the caller, for the call.
            EXPECT_TRUE(nodes.empty());
            ASSERT_EQ(lent.copy.state.genealogy.nodes, before);
            EXPECT_EQ(lent.copy.state.theta, theta);
            // A move may reorder the index (the sequence update trades two
            // leaves' slots) and settle new rates.
            std::swap(lent.copy.state.genealogy.nodes[0], lent.copy.state.genealogy.nodes[1]);
            lent.copy.state.theta += 1;
            lent.copy.state.rho += 1;
            if (throws) throw std::runtime_error("a move's error");
        } catch (const std::runtime_error&) {
        }
        std::vector<treeNode*> expected = before;
        std::swap(expected[0], expected[1]);
        EXPECT_EQ(nodes, expected);
        std::swap(nodes[0], nodes[1]);
    }
    EXPECT_EQ(theta, 3);
    EXPECT_EQ(rho, 4);

    // A const index is lent as a copy of its pointers, and left as it was.
    const std::vector<treeNode*>& shown = nodes;
    {
        LentCopy lent(shown, theta, rho);
        EXPECT_EQ(lent.copy.state.genealogy.nodes, before);
        EXPECT_EQ(nodes, before);
    }
    EXPECT_EQ(nodes, before);
}

}  // namespace
