/*
 * Writes a genealogy as nested text or as one record per node, and reads the record form back into
 * an owned tree. printTreeFull and readInitialTree both go in pre-order with an explicit stack,
 * and the reader depends on that order: it links nodes by the position of their records, not by
 * the ids in them. Ids are checked only once the whole tree is built. The nested printers recurse
 * instead, and take a node with a first child to have a second.
 */
#include "tree/text.h"

#include <string>
#include <vector>

#include "base/error.h"
#include "base/parse.h"

namespace {
void writeChild(const treeNode* child, bool withLengths, std::ostream& out) {
    if (child->child1)
        printTree(child, withLengths, out);
    else
        out << child->id;
}
}  // namespace

// Writes the shape alone, such as ((1,2),3), without the closing semicolon, which printTreeStruc
// adds. The root must have both children, as they are followed unchecked.
std::ostream& printTree(const treeNode* root, std::ostream& out) {
    out << "(";
    if (root->child1->child1) printTree(root->child1, out); else out << root->child1->id;
    out << ",";
    if (root->child2->child1) printTree(root->child2, out); else out << root->child2->id;
    out << ")";
    return out;
}

// The number after each colon is the child's stored branchLength, not a difference of times, so
// the lengths must be up to date before printing. The root's own is left out.
std::ostream& printTree(const treeNode* root, bool withLengths, std::ostream& out) {
    out << "(";
    writeChild(root->child1, withLengths, out);
    out << ":" << root->child1->branchLength << ",";
    writeChild(root->child2, withLengths, out);
    out << ":" << root->child2->branchLength << ")";
    return out;
}

// Gives a line such as 7 ((1,2),3); which parseTreeLine can read, with the label as the iteration.
void printTreeStruc(const treeNode* root, int label, bool withLengths, std::ostream& out) {
    out << label << " ";
    if (withLengths)
        printTree(root, true, out);
    else
        printTree(root, out);
    out << ";" << std::endl;
}

// A missing relative is written as 0, which readInitialTree cannot confuse with a node because it
// requires ids from 1 up. A first child id of 0 is how it recognises a tip.
void printTreeFull(const treeNode* root, std::ostream& out) {
    std::vector<const treeNode*> pending{root};
    while (!pending.empty()) {
        const treeNode* n = pending.back();
        pending.pop_back();
        out << n->id << " " << (n->parent ? n->parent->id : 0) << " "
            << (n->child1 ? n->child1->id : 0) << " " << (n->child2 ? n->child2->id : 0) << " "
            << n->time << " " << n->branchLength << " " << n->zLeft << " " << n->rLeft << " "
            << n->zRight << " " << n->rRight << " " << n->seq << std::endl;
        // The second child is pushed first, so that the first is popped next and its whole subtree
        // is written before the second.
        if (n->child2) pending.push_back(n->child2);
        if (n->child1) pending.push_back(n->child1);
    }
}

namespace {
// Indexed by the field numbers that fillNode passes, in the order printTreeFull writes the
// columns.
const char* const kFieldNames[] = {"id",     "parent id", "first child id", "second child id",
                                   "time",   "branch length", "left z value", "left R value",
                                   "right z value", "right R value", "sequence"};

// Reads the records of one file; every failure names the file, the record
// and the field, and what is wrong with it.
class RecordReader {
public:
    RecordReader(std::istream& in, const std::string& source) : in_(in), source_(source) {}

    [[noreturn]] void fail(const std::string& what) const {
        ::fail("The initial tree file " + (source_.empty() ? "" : source_ + " ") +
               "is malformed: " + what + ".");
    }

    // Reads the eleven fields strictly in order; those not kept must still be read to reach the
    // next one.
    void fillNode(treeNode* node, int record) {
        record_ = record;
        node->id = readInt(0);
        readInt(1);  // the parent follows from the order of the records
        const int child1Id = readInt(2);
        readInt(3);
        node->time = readDouble(4);
        node->branchLength = readDouble(5);
        node->zLeft = readInt(6);
        node->rLeft = readInt(7);
        node->zRight = readInt(8);
        node->rRight = readInt(9);
        node->seq = token(10);
        // The id is only compared with 0. Both children are made together, so a node has two or
        // none, and they are linked at once so that the root's owner can free them if a later
        // record throws. Their own records fill them in.
        if (child1Id != 0) {
            node->child1 = createNode();
            node->child2 = createNode();
            node->child1->parent = node;
            node->child2->parent = node;
        }
    }

private:
    std::string token(int field) {
        // Extraction skips line breaks like other white space, so a record need not stay on one
        // line, and a sequence cannot contain blanks.
        std::string t;
        if (in_ >> t) return t;
        if (field == 0) fail("record " + std::to_string(record_) + " is missing (the file ends early)");
        fail("record " + std::to_string(record_) + " ends early: its " + kFieldNames[field] +
             " (field " + std::to_string(field + 1) + ") is missing");
    }

    [[noreturn]] void badField(int field, const std::string& t, const char* problem) const {
        fail("record " + std::to_string(record_) + " has " + quoteText(t) + " as its " +
             kFieldNames[field] + " (field " + std::to_string(field + 1) + "), which " + problem);
    }

    int readInt(int field) {
        const std::string t = token(field);
        int value = 0;
        const ParseResult r = parseInt(t, value);
        if (r == ParseResult::notANumber) badField(field, t, "is not a whole number");
        if (r == ParseResult::outOfRange) badField(field, t, "is out of range");
        return value;
    }

    double readDouble(int field) {
        const std::string t = token(field);
        double value = 0;
        const ParseResult r = parseDecimal(t, value);
        if (r == ParseResult::notANumber) badField(field, t, "is not a number");
        if (r == ParseResult::outOfRange) badField(field, t, "is out of range");
        return value;
    }

    std::istream& in_;
    // A reference, so the string must outlive the reader.
    const std::string& source_;
    int record_ = 0;
};
}  // namespace

TreeOwner readInitialTree(std::istream& in, const std::string& source) {
    RecordReader reader(in, source);
    TreeOwner root(createNode());
    // Records come in pre-order; the stack holds the nodes still to be filled.
    std::vector<treeNode*> pending{root.get()};
    int record = 0;
    // Ends when no announced child is left to fill; whatever follows in the stream stays unread.
    while (!pending.empty()) {
        treeNode* node = pending.back();
        pending.pop_back();
        reader.fillNode(node, ++record);
        if (node->child1) {
            // The first child goes on top, so its subtree is read before its sibling. For
            // ((1,2),3) the records are the root, the inner node, 1, 2 and 3.
            pending.push_back(node->child2);
            pending.push_back(node->child1);
        }
    }
    const int count = record;
    // With `count` nodes, ids within 1 to `count` and none repeated, each id is used exactly once,
    // as getNodePtrs needs to index by id - 1.
    std::vector<bool> seen(count + 1, false);
    std::vector<treeNode*> all{root.get()};
    // `all` grows during the walk and may reallocate, hence an index and not an iterator.
    for (std::size_t k = 0; k < all.size(); ++k) {
        const treeNode* n = all[k];
        if (n->id < 1 || n->id > count || seen[n->id])
            reader.fail("node ids must be 1 to " + std::to_string(count) +
                        ", each once, but id " + std::to_string(n->id) + " breaks this");
        seen[n->id] = true;
        if (n->child1) {
            all.push_back(n->child1);
            all.push_back(n->child2);
        }
    }
    return root;
}
