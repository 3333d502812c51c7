#include "tree/text.h"

#include <string>
#include <vector>

#include "base/error.h"

namespace {
void writeChild(const treeNode* child, bool withLengths, std::ostream& out) {
    if (child->child1)
        printTree(child, withLengths, out);
    else
        out << child->id;
}
}  // namespace

std::ostream& printTree(const treeNode* root, std::ostream& out) {
    out << "(";
    if (root->child1->child1) printTree(root->child1, out); else out << root->child1->id;
    out << ",";
    if (root->child2->child1) printTree(root->child2, out); else out << root->child2->id;
    out << ")";
    return out;
}

std::ostream& printTree(const treeNode* root, bool withLengths, std::ostream& out) {
    out << "(";
    writeChild(root->child1, withLengths, out);
    out << ":" << root->child1->branchLength << ",";
    writeChild(root->child2, withLengths, out);
    out << ":" << root->child2->branchLength << ")";
    return out;
}

void printTreeStruc(const treeNode* root, int label, bool withLengths, std::ostream& out) {
    out << label << " ";
    if (withLengths)
        printTree(root, true, out);
    else
        printTree(root, out);
    out << ";" << std::endl;
}

void printTreeFull(const treeNode* root, std::ostream& out) {
    std::vector<const treeNode*> pending{root};
    while (!pending.empty()) {
        const treeNode* n = pending.back();
        pending.pop_back();
        out << n->id << " " << (n->parent ? n->parent->id : 0) << " "
            << (n->child1 ? n->child1->id : 0) << " " << (n->child2 ? n->child2->id : 0) << " "
            << n->time << " " << n->branchLength << " " << n->zLeft << " " << n->rLeft << " "
            << n->zRight << " " << n->rRight << " " << n->seq << std::endl;
        if (n->child2) pending.push_back(n->child2);
        if (n->child1) pending.push_back(n->child1);
    }
}

namespace {
[[noreturn]] void badRecord(int record, const std::string& what) {
    const std::string text = "The initial tree file is malformed: record " +
                             std::to_string(record) + " " + what + ".";
    fail(text);
}

void fillNode(std::istream& in, treeNode* node, int record) {
    int parentId = 0, child1Id = 0, child2Id = 0;
    if (!(in >> node->id)) {
        if (in.eof()) badRecord(record, "is missing (the file ends early)");
        badRecord(record, "has an id that is not a number");
    }
    const char* fieldError = "has a field that is missing or not a number";
    if (!(in >> parentId >> child1Id >> child2Id)) badRecord(record, fieldError);
    if (!(in >> node->time >> node->branchLength)) badRecord(record, fieldError);
    if (!(in >> node->zLeft >> node->rLeft >> node->zRight >> node->rRight))
        badRecord(record, fieldError);
    if (!(in >> node->seq)) badRecord(record, "has no sequence");
    if (child1Id != 0) {
        node->child1 = createNode();
        node->child2 = createNode();
        node->child1->parent = node;
        node->child2->parent = node;
    }
}
}  // namespace

TreeOwner readInitialTree(std::istream& in) {
    TreeOwner root(createNode());
    // Records come in pre-order; the stack holds the nodes still to be filled.
    std::vector<treeNode*> pending{root.get()};
    int record = 0;
    while (!pending.empty()) {
        treeNode* node = pending.back();
        pending.pop_back();
        fillNode(in, node, ++record);
        if (node->child1) {
            pending.push_back(node->child2);
            pending.push_back(node->child1);
        }
    }
    const int count = record;
    std::vector<bool> seen(count + 1, false);
    std::vector<treeNode*> all{root.get()};
    for (std::size_t k = 0; k < all.size(); ++k) {
        const treeNode* n = all[k];
        if (n->id < 1 || n->id > count || seen[n->id])
            fail("The initial tree file is malformed: node ids must be 1 to " +
                 std::to_string(count) + ", each once, but id " + std::to_string(n->id) +
                 " breaks this.");
        seen[n->id] = true;
        if (n->child1) {
            all.push_back(n->child1);
            all.push_back(n->child2);
        }
    }
    return root;
}
