// The starting tree reader, followed by the structural check set-up runs on
// a tree read from a file.
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_common.h"
#include "tree/check.h"
#include "tree/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(fuzz::text(data, size));
    fuzz::expectOnlyCoreErrors([&] {
        TreeOwner root = readInitialTree(in, "tree.txt");
        // Ids are 1 to the number of records, each once, so they index a list.
        std::size_t count = 0;
        std::vector<const treeNode*> pending{root.get()};
        while (!pending.empty()) {
            const treeNode* n = pending.back();
            pending.pop_back();
            ++count;
            if (n->child1) {
                pending.push_back(n->child1);
                pending.push_back(n->child2);
            }
        }
        std::vector<treeNode*> nodes(count, nullptr);
        getNodePtrs(nodes, root.get());
        for (const treeNode* n : nodes)
            if (!n) fuzz::broken("an id the list has no slot for");
        if (count % 2 == 1) {
            const int markers = static_cast<int>(root->seq.size());
            checkTree(nodes, {markers / 2 - 1, markers / 2}, 1e-5);
        }
    });
    return 0;
}
