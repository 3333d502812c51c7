/*
 * Ends runs with a null final genealogy and checks which tree the last-tree file then holds: the
 * first tree if no checkpoint was made, otherwise the checkpoint's.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver/output.h"
#include "helpers.h"

namespace fs = std::filesystem;

namespace {

std::string fileText(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Expected trees are printed from the parsed nodes, so the comparison does not depend on how the
// input literals format their numbers.
std::string tableOf(const treeNode* root) {
    std::ostringstream out;
    printTreeFull(root, out);
    return out.str();
}

// A run that ends on an error which left its genealogy unsound still leaves
// a last tree to go on from: the latest checkpoint's, or the first tree.
TEST(OutputFiles, WithoutASoundGenealogyTheLastTreeIsTheLatestSoundOne) {
    const std::string start = "3 0 1 2 1 0 2 0 2 0 01\n"
                              "1 3 0 0 0 1 2 2 2 2 01\n"
                              "2 3 0 0 0 1 2 2 2 2 00\n";
    const std::string later = "3 0 1 2 0.5 0 2 0 2 0 00\n"
                              "1 3 0 0 0 0.5 2 2 2 2 01\n"
                              "2 3 0 0 0 0.5 2 2 2 2 00\n";
    struct Case {
        const char* what;
        bool checkpoint;
        // Refers to start or later, both of which outlive the cases.
        const std::string& expected;
    };
    const Case cases[] = {{"before any checkpoint", false, start},
                          {"after a checkpoint", true, later}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag prints as 0 or 1, giving each case its own directory; clearing it first keeps a
        // file left by an aborted run from satisfying the check.
        const fs::path dir = fs::temp_directory_path() /
                             ("zorezave-output-" + std::to_string(c.checkpoint));
        fs::remove_all(dir);
        fs::create_directories(dir);
        TreeOwner first = treeFromText(start);
        TreeOwner second = treeFromText(later);
        CaptureConsole console;
        {
            // The inner block destroys files before the table is read back, so its destructor has
            // already run by then.
            OutputFiles files((dir / "run").string(), false, false, first.get());
            if (c.checkpoint) files.checkpoint(second.get(), {}, 1000);
            files.finish(nullptr, {}, 1500);
        }
        EXPECT_EQ(fileText(dir / "run_lasttree.out"), tableOf(treeFromText(c.expected).get()));
        EXPECT_EQ(console.text(), "");
        fs::remove_all(dir);
    }
}

}  // namespace
