/*
 * Checks the text forms of a genealogy in both directions: trees are built from node tables, then
 * written as nested parentheses, with or without branch lengths, or as a table again. A table has
 * one record of eleven fields per node, a parent before its children and the whole child1 branch
 * before child2. The last test feeds broken tables to the reader and compares the error it raises
 * with the text it prints.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "helpers.h"
#include "tree/text.h"

namespace {

TEST(TreeText, NestedForms) {
    TreeOwner tree = treeFromText(kThreeLeafTree);
    std::ostringstream plain, lengths, line;
    printTree(tree.get(), plain);
    printTree(tree.get(), false, lengths);  // the flag's value does not matter
    // Here the flag does matter, unlike in printTree: true writes the branch lengths and false
    // leaves them out. The number goes in front and a semicolon ends the line.
    printTreeStruc(tree.get(), 500, true, line);
    EXPECT_EQ(plain.str(), "((1,2),3)");
    EXPECT_EQ(lengths.str(), "((1:0.5,2:0.5):0.5,3:1)");
    EXPECT_EQ(line.str(), "500 ((1:0.5,2:0.5):0.5,3:1);\n");
    std::ostringstream bare;
    printTreeStruc(tree.get(), 7, false, bare);
    EXPECT_EQ(bare.str(), "7 ((1,2),3);\n");
}

TEST(TreeText, TwoLeafTree) {
    TreeOwner tree = treeFromText(
        "3 0 1 2 0.25 0 1 0 1 0 0\n1 3 0 0 0 0.25 1 1 1 1 0\n2 3 0 0 0 0.25 1 1 1 1 1\n");
    std::ostringstream plain, lengths;
    printTree(tree.get(), plain);
    printTree(tree.get(), true, lengths);
    EXPECT_EQ(plain.str(), "(1,2)");
    EXPECT_EQ(lengths.str(), "(1:0.25,2:0.25)");
}

TEST(TreeText, NodeTableRoundTripKeepsDashes) {
    // The written table must equal this text exactly, so the records stand in the order the writer
    // uses: 5, then 4 with its leaves 1 and 2, then 3. Branch lengths agree with the times: node 4
    // at 0.5 under the root at 1.5 has length 1.
    const std::string table =
        "5 0 4 3 1.5 0 2 0 3 0 -01\n"
        "4 5 1 2 0.5 1 2 2 3 1 -01\n"
        "1 4 0 0 0 0.5 2 2 3 3 101\n"
        "2 4 0 0 0 0.5 2 2 3 1 000\n"
        "3 5 0 0 0 1.5 2 1 3 3 111\n";
    TreeOwner tree = treeFromText(table);
    std::ostringstream written;
    printTreeFull(tree.get(), written);
    EXPECT_EQ(written.str(), table);
}

TEST(TreeText, ReaderTakesStructureFromChild1Field) {
    // The root's parent field and a leaf's child2 field are ignored.
    TreeOwner tree = treeFromText(
        "3 99 1 7 0.25 0 1 0 1 0 0\n1 3 0 5 0 0.25 1 1 1 1 0\n2 3 0 0 0 0.25 1 1 1 1 1\n");
    // The 99 in the root's record leaves no trace, and node 1 is a leaf because its child1 field
    // is 0, although its child2 field says 5.
    EXPECT_EQ(tree->parent, nullptr);
    EXPECT_EQ(tree->child1->id, 1);
    EXPECT_EQ(tree->child1->child1, nullptr);
    EXPECT_EQ(tree->child2->parent, tree.get());
}

TEST(TreeText, MalformedFilesAreClearErrors) {
    struct Case {
        const char* name;
        std::string table;
        std::string error;
    };
    // Records and fields are counted from 1. A root with two children needs two more records, so a
    // file that stops after the first leaf lacks record 3. A bad field is reported as soon as its
    // record is read, which is why a single record is enough for those cases. The ids must run
    // from 1 to the number of records: with three records, 9 is out of range and a second 1 is a
    // duplicate.
    const std::vector<Case> cases = {
        {"empty", "", "The initial tree file is malformed: record 1 is missing (the file ends early)."},
        {"ends early", "3 0 1 2 0.25 0 1 0 1 0 0\n1 3 0 0 0 0.25 1 1 1 1 0\n",
         "The initial tree file is malformed: record 3 is missing (the file ends early)."},
        {"cut inside a record", "3 0 1 2 0.25 0 1 0 1 0 0\n1 3 0 0 0 0.25",
         "The initial tree file is malformed: record 2 ends early: its left z value (field 7) is "
         "missing."},
        {"word as time", "3 0 1 2 abc 0 1 0 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"abc\" as its time (field 5), which "
         "is not a number."},
        {"word as id", "x 0 1 2 0.25 0 1 0 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"x\" as its id (field 1), which is "
         "not a whole number."},
        // Reported as "not a number" before.
        {"over-long id", "99999999999 0 1 2 0.25 0 1 0 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"99999999999\" as its id (field 1), "
         "which is out of range."},
        {"decimal R value", "3 0 1 2 0.25 0 1 0.5 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"0.5\" as its left R value (field 8), "
         "which is not a whole number."},
        {"NaN branch length", "3 0 1 2 0.25 nan 1 0 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"nan\" as its branch length (field "
         "6), which is not a number."},
        {"time beyond the double range", "3 0 1 2 1e400 0 1 0 1 0 0\n",
         "The initial tree file is malformed: record 1 has \"1e400\" as its time (field 5), "
         "which is out of range."},
        {"no sequence", "1 0 0 0 0 0 1 1 1 1",
         "The initial tree file is malformed: record 1 ends early: its sequence (field 11) is "
         "missing."},
        {"id out of range",
         "3 0 1 2 0.25 0 1 0 1 0 0\n1 3 0 0 0 0.25 1 1 1 1 0\n9 3 0 0 0 0.25 1 1 1 1 1\n",
         "The initial tree file is malformed: node ids must be 1 to 3, each once, but id 9 breaks this."},
        {"duplicate id",
         "3 0 1 2 0.25 0 1 0 1 0 0\n1 3 0 0 0 0.25 1 1 1 1 0\n1 3 0 0 0 0.25 1 1 1 1 1\n",
         "The initial tree file is malformed: node ids must be 1 to 3, each once, but id 1 breaks this."},
    };
    for (const Case& c : cases) {
        CaptureConsole console;
        expectError([&] { treeFromText(c.table); }, c.error, c.name);
        // The reader prints the same message that it raises, followed by a line end.
        EXPECT_EQ(console.text(), c.error + "\n") << c.name;
    }
    // Given its name, the reader names the file.
    CaptureConsole console;
    std::istringstream in("");
    expectError([&] { readInitialTree(in, "start.txt"); },
                "The initial tree file start.txt is malformed: record 1 is missing (the file "
                "ends early).");
}

}  // namespace
