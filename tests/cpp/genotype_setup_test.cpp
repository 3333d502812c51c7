/*
 * Checks how genotype data become a starting state for the sampler, first on arrangeInitialHaplos
 * by itself and then through whole korvane runs. The run tests share a fixture that writes one
 * small data set into a temporary folder and fills an Options object pointing at it. A test
 * adjusts those options, runs korvane, then reads the captured console, the .out files or the
 * returned acceptance table. Starting trees come from a run without iterations, whose output files
 * are deleted before the real run. Input files rewritten by one case stay for the next, so the
 * order of steps matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "driver/genotype_setup.h"
#include "driver/options.h"
#include "helpers.h"
#include "input/genotypes.h"

namespace fs = std::filesystem;

namespace {

// The thrown text is the same for a wrong count, a wrong length and a wrong allele. Only the
// console line tells them apart, so the cases check both.
const std::string kMismatch = "The initial haplotypes do not match the genotypes.";

// With the default arguments no haplotype pairs are built. The capture ends on return, so what
// readGenos prints does not reach a capture the caller opens afterwards.
std::vector<genoNode> readIndividuals(const std::string& file, int useDictionary = 0,
                                      const std::vector<std::string>& list = {}) {
    CaptureConsole quiet;
    std::istringstream in(file);
    std::vector<genoNode> genos;
    std::vector<int> multiHet;
    PairIndex pairIndex;
    readGenos(in, genos, multiHet, pairIndex, useDictionary, list);
    return genos;
}

TEST(ArrangeInitialHaplos, Cases) {
    struct Case {
        const char* name;
        std::vector<std::string> haplos;
        bool checkPairs;
        std::vector<std::string> arranged;  // expected when there is no error
        std::string console;
        std::string error;
    };
    // Individual 1 is heterozygous at loci 0 and 2, individual 2 at 1 and 2.
    // The list gives individual 1 the pair 100/001 and individual 2 the pair
    // 111/100, but not its other phase 110/101.
    const std::string genotypes = "1 0 1\n2 1 1\n";
    // 100 serves both individuals: its partner is 001 under genotype 101 and 111 under genotype
    // 211. The second entry, 111, does not fit individual 1, whose locus 1 is homozygous for '0'.
    const std::vector<std::string> list = {"100", "111"};
    // Messages count loci from 1. In the disagreeing case 110 and 001 carry one '1' between them
    // at index 0, where genotype 211 needs two, hence "locus 1". In the first case the pair
    // 110/101 stays as it is, because individual 2 is first heterozygous at index 1 and 110
    // already has '1' there.
    const std::vector<Case> cases = {
        {"a '0' at the first heterozygous locus swaps the two", {"001", "100", "110", "101"}, false,
         {"100", "001", "110", "101"}, "", ""},
        {"in the list by either haplotype", {"001", "100", "100", "111"}, true,
         {"100", "001", "111", "100"}, "", ""},
        {"not in the list", {"100", "001", "101", "110"}, true, {},
         "ERROR: Initial haplotypes provided for individual 2 are not in haplotype list\n",
         "ERROR: Initial haplotypes provided for individual are not in haplotype list"},
        {"a phase outside the list passes without the check", {"101", "000", "110", "101"}, false,
         {"101", "000", "110", "101"}, "", ""},
        {"too few haplotypes", {"100", "001", "110"}, false, {},
         "ERROR: The initial haplotype file start.txt holds 3 haplotypes; the 2 individuals of "
         "the genotype data need 4.\n",
         kMismatch},
        {"wrong length", {"1000", "0010", "1100", "1010"}, false, {},
         "ERROR: The haplotypes of the initial haplotype file start.txt have 4 loci; the "
         "genotypes have 3.\n",
         kMismatch},
        {"disagrees with the genotype", {"100", "001", "110", "001"}, false, {},
         "ERROR: The initial haplotypes of individual 2 (lines 3 and 4 of start.txt) do not "
         "agree with its genotype at locus 1.\n",
         kMismatch},
        {"an allele other than 0 and 1", {"1-0", "000", "110", "101"}, false, {},
         "ERROR: The initial haplotypes of individual 1 (lines 1 and 2 of start.txt) do not "
         "agree with its genotype at locus 2.\n",
         kMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pair check compares against the pairs readGenos builds, and those exist only when
        // the dictionary is on, so the two switches go together.
        std::vector<genoNode> genos = readIndividuals(genotypes, c.checkPairs ? 1 : 0, list);
        // The haplotypes are reordered in place and the cases are const, so each case works on a
        // copy.
        std::vector<std::string> haplos = c.haplos;
        CaptureConsole capture;
        if (c.error.empty()) {
            arrangeInitialHaplos(haplos, genos, c.checkPairs, "start.txt");
            EXPECT_EQ(haplos, c.arranged);
            // Individual j, counted from 0, owns haplotypes 2j and 2j + 1, so the second
            // individual gets 2 and 3, whichever of its two was listed first.
            EXPECT_EQ(genos[1].hap1, 2);
            EXPECT_EQ(genos[1].hap2, 3);
        } else {
            expectError([&] { arrangeInitialHaplos(haplos, genos, c.checkPairs, "start.txt"); },
                        c.error);
        }
        EXPECT_EQ(capture.text(), c.console);
    }
}

// Whole set-ups of genotype data through the sampler, in a temporary folder.
class GenotypeRunTest : public ::testing::Test {
protected:
    // The folder carries the test's name, so tests of this fixture do not share files, and it is
    // emptied first in case an interrupted run left something behind.
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("zorezave-genotype-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Three individuals make six leaves, the number editedStartingTree passes to indexTree.
        // Each of the three has at least two heterozygous loci, so each has more than one possible
        // phase.
        write("genos.txt", "1 1 0 1\n2 1 0 1\n0 1 1 2\n");
        write("locs.txt", "10 20 30 40");
        write("freqs.txt", "0.4 0.1 0.1 0.4\n0.25 0.25 0.25 0.25\n0.1 0.4 0.4 0.1");
        // A dictionary read fails unless each genotype has a compatible entry: 1100 fits
        // individuals 1 and 2, while 0001 and 0011 both fit individual 3.
        write("list.txt", "1100\n0001\n0011\n");
        // Each row holds a weight and an update code. These two codes leave the leaf sequences as
        // they are, which the test of the leaf order relies on.
        write("weights.txt", "0.5 1\n0.5 3\n");
        o.RunName = path("run");
        o.DataType = 'g';
        o.DataFile = path("genos.txt");
        o.LocationFile = path("locs.txt");
        o.HaploFreqFile = path("freqs.txt");
        o.WeightFile = path("weights.txt");
        o.FocalPoint = 25;
        o.Seed = 5;
        o.BurnIn = 0;
        o.Thinning = 10;
        // With no burn-in and a thinning of 10, 50 iterations give five records, at 10, 20, 30, 40
        // and 50. The tests that read run_sequences.out expect those five lines.
        o.ChainLength = 50;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir / name) << text;
    }
    std::vector<std::string> lines(const std::string& name) const {
        std::ifstream in(dir / name);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list. Input files end in .txt and are not counted.
    std::vector<std::string> outputFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".out") names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The starting tree a set-up of these data builds, with its leaves'
    // sequences changed by `edit`, in node table form.
    std::string editedStartingTree(const std::function<void(std::vector<treeNode*>&)>& edit) {
        Options setUpOnly = o;
        // Without iterations the run still writes run_firsttree.out, which is all that is needed
        // here.
        setUpOnly.ChainLength = 0;
        {
            CaptureConsole quiet;
            korvane(setUpOnly);
        }
        std::ifstream in(dir / "run_firsttree.out");
        TreeOwner root = readInitialTree(in);
        // The leaves come first in the returned vector, in data order, so nodes[0] and nodes[1]
        // are individual 1's two haplotypes. The pointers belong to root, so an edit must not keep
        // them.
        std::vector<treeNode*> nodes = indexTree(root.get(), 6);
        edit(nodes);
        std::ostringstream text;
        printTreeFull(root.get(), text);
        // The helper run's output has to go, or a later check that no output file exists would
        // find it.
        for (const std::string& name : outputFiles()) fs::remove(dir / name);
        return text.str();
    }
    fs::path dir;
    Options o;
};

TEST_F(GenotypeRunTest, SetUpErrorsComeBeforeAnyOutputFile) {
    struct Case {
        const char* name;
        // Receives a copy of the fixture's options. In the lambdas below the parameter o hides the
        // member o, and this is captured only to reach path and write.
        std::function<void(Options&)> change;
        std::string consoleLine;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no frequency file",
         [this](Options& o) { o.HaploFreqFile = path("none.txt"); },
         "The haplotype frequency file  " + path("none.txt") + " cannot be opened.",
         "The haplotype frequency file cannot be opened."},
        {"no list file",
         [this](Options& o) {
             o.HaploList = 1;
             o.HaploListFile = path("none.txt");
         },
         "The file listing likely haplotypes, " + path("none.txt") + ", cannot be opened.",
         "The file listing likely haplotypes, cannot be opened."},
        {"no starting haplotype file",
         [this](Options& o) {
             o.InitialHaplos = 1;
             o.InitialHaploFile = path("none.txt");
         },
         "The initial haplotype data file " + path("none.txt") + " cannot be opened.",
         "The initial haplotype data file cannot be opened."},
        {"starting haplotypes that disagree",
         [this](Options& o) {
             // The first two pairs fit: 1100/0001 gives 1101 and 1101/1000 gives 2101. The third,
             // 0001/0110, gives 0111 where the genotype is 0112, so the error names individual 3
             // and its last locus.
             write("start.txt", "1100\n0001\n1101\n1000\n0001\n0110\n");
             o.InitialHaplos = 1;
             o.InitialHaploFile = path("start.txt");
         },
         "ERROR: The initial haplotypes of individual 3 (lines 5 and 6 of " + path("start.txt") +
             ") do not agree with its genotype at locus 4.",
         kMismatch},
        {"list of another length",
         [this](Options& o) {
             write("list.txt", "110\n");
             o.HaploList = 1;
             o.HaploListFile = path("list.txt");
         },
         "ERROR - Mismatch between number of loci in genotype file and in list of likely "
         "haplotypes",
         "ERROR - Mismatch between number of loci in genotype file and in list of likely "
         "haplotypes"},
        {"a starting tree whose leaves do not explain the genotypes",
         [this](Options& o) {
             o.InitialTree = 1;
             o.InitialTreeFile = path("tree.txt");
         },
         "ERROR: Leaves 1 and 2 of the initial tree file " + path("tree.txt") + " carry",
         "The initial tree does not match the data."},
    };
    // Leaf 1 gets individual 1's haplotypes with locus 3 flipped.
    write("tree.txt", editedStartingTree([](std::vector<treeNode*>& nodes) {
        // Individual 1's genotype is 0 at this locus, so both its leaves must hold '0'. After the
        // flip no choice of phase can explain the data.
        nodes[0]->seq[2] = nodes[0]->seq[2] == '0' ? '1' : '0';
    }));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Options options = o;
        c.change(options);
        CaptureConsole console;
        expectError([&] { korvane(options); }, c.error);
        // The line is searched for, not compared whole, because set-up prints other text too. For
        // the starting tree only the beginning of the message is given, up to the word "carry".
        EXPECT_NE(console.text().find(c.consoleLine), std::string::npos) << console.text();
        EXPECT_TRUE(outputFiles().empty());
        // The case with the shorter list overwrote this file, so the four-locus list is put back
        // after each case.
        write("list.txt", "1100\n0001\n0011\n");
    }
}

// A starting tree fixes each individual's alleles, not its phase: leaves
// holding the two haplotypes of an individual in either order are accepted.
TEST_F(GenotypeRunTest, StartingTreeLeavesMayHoldEitherOrder) {
    std::vector<std::string> leaves;
    write("tree.txt", editedStartingTree([&](std::vector<treeNode*>& nodes) {
        std::swap(nodes[0]->seq, nodes[1]->seq);
        // Collected after the swap, so these are the sequences the run is expected to start from.
        for (int k = 0; k < 6; ++k) leaves.push_back(nodes[k]->seq);
    }));
    o.InitialTree = 1;
    o.InitialTreeFile = path("tree.txt");
    CaptureConsole console;
    korvane(o);
    const std::vector<std::string> seqs = lines("run_sequences.out");
    ASSERT_EQ(seqs.size(), 5u);
    std::string expected = "10 ";
    for (const std::string& leaf : leaves) expected += leaf + " ";
    // The first record is written at iteration 10, not at the start, so equality also shows that
    // the updates so far left the leaf sequences alone. Each sequence is followed by a blank, the
    // last one included.
    EXPECT_EQ(seqs[0], expected);
    // Individual 1 is heterozygous at its first locus; the swap put '0' first there.
    EXPECT_EQ(leaves[0][0], '0');
}

TEST_F(GenotypeRunTest, OutputFilesOfGenotypeData) {
    struct Case {
        int haploList;
        std::vector<std::string> files;
    };
    const std::vector<Case> cases = {
        {0, {"run_firsttree.out", "run_lasttree.out", "run_samples.out", "run_sequences.out",
             "run_trees.out"}},
        {1, {"run_firsttree.out", "run_haplolist.out", "run_lasttree.out", "run_samples.out",
             "run_sequences.out", "run_trees.out"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.haploList);
        // The whole set of .out files is compared below, so those of the previous case are cleared
        // first.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".out") fs::remove(e.path());
        Options options = o;
        options.HaploList = c.haploList;
        options.HaploListFile = path("list.txt");
        CaptureConsole console;
        const runOut result = korvane(options);
        EXPECT_EQ(outputFiles(), c.files);
        // The table has rows for codes 1 to 6 although the weights file names only 1 and 3.
        EXPECT_EQ(result.accept.type, (std::vector<int>{1, 2, 3, 4, 5, 6}));
        const std::vector<std::string> seqs = lines("run_sequences.out");
        ASSERT_EQ(seqs.size(), 5u);
        EXPECT_EQ(seqs[4].substr(0, 3), "50 ");
        if (c.haploList == 1)
            EXPECT_EQ(lines("run_haplolist.out"), (std::vector<std::string>{"1100", "0001", "0011"}));
    }
}

TEST_F(GenotypeRunTest, UpdatesWithoutAMoveCountAttemptsOnly) {
    struct Case {
        const char* name;
        std::string genotypes;
        std::string weights;
        std::vector<int> types;
        int column;  // the code without a move, from 0; -1 for none
        std::string note;
        int moves = -1;  // a code that must have accepted moves, from 0; -1 for none
    };
    const std::string noteSix =
        "WARNING: No individual has two or more heterozygous loci, so update type 6 cannot "
        "change any phase; its attempts count as not accepted.\n";
    const std::string noteSeven =
        "WARNING: No individual has two or more heterozygous loci, so update type 7 cannot "
        "change any phase; its attempts count as not accepted.\n";
    const std::string genotypes = "1 1 0 1\n2 1 0 1\n0 1 1 2\n";
    // In the last two cases the individuals have one, one and no heterozygous loci. Exchanging the
    // alleles at a single heterozygous locus gives the same pair again, so there is no other phase
    // to move to. The replacement genotypes keep three individuals and four loci, because locs.txt
    // and freqs.txt are not rewritten.
    const std::vector<Case> cases = {
        // The built-in table lists code 7 but does not ask for the dictionary.
        {"default table", genotypes, "", {1, 2, 3, 4, 5, 6}, -1, ""},
        {"code 7 asks for the dictionary and moves", genotypes, "0.5 6\n0.5 7\n",
         {1, 2, 3, 4, 5, 6, 7}, -1, "", 6},
        {"nobody can change phase, dictionary", "1 0 0 0\n2 2 0 1\n0 0 0 0\n",
         "0.5 6\n0.5 7\n", {1, 2, 3, 4, 5, 6, 7}, 6, noteSeven},
        {"nobody can change phase", "1 0 0 0\n2 2 0 1\n0 0 0 0\n", "0.5 3\n0.5 6\n",
         {1, 2, 3, 4, 5, 6}, 5, noteSix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write("genos.txt", c.genotypes);
        write("weights.txt", c.weights);
        Options options = o;
        options.WeightFile = c.weights.empty() ? "" : path("weights.txt");
        // With two codes at weight 0.5 each, 200 iterations give about 100 attempts of either,
        // enough for the checks that a count is above zero.
        options.ChainLength = 200;
        CaptureConsole console;
        const runOut result = korvane(options);
        EXPECT_EQ(result.accept.type, c.types);
        // Index 5 is code 6, which is attempted in all four cases; a code's index is the code
        // minus one.
        EXPECT_GT(result.accept.total[5], 0);
        if (c.column >= 0) {
            EXPECT_GT(result.accept.total[c.column], 0);
            EXPECT_EQ(result.accept.accepted[c.column], 0);
        }
        if (c.moves >= 0) EXPECT_GT(result.accept.accepted[c.moves], 0);
        const std::string text = console.text();
        if (!c.note.empty()) {
            const std::size_t at = text.find(c.note);
            // Must stop the test here: with npos, at + 1 would wrap to 0 and the search for a
            // second copy would start from the beginning.
            ASSERT_NE(at, std::string::npos);
            EXPECT_EQ(text.find(c.note, at + 1), std::string::npos) << "said more than once";
        }
        // The chain itself prints nothing before its end.
        const std::size_t setUpEnd = text.find("\n", text.find("\t\tInitial Rho: "));
        // The 24 characters are the line break ending the Initial Rho line, three empty lines and
        // the 20 letters and blank of the closing message. If the label were absent, setUpEnd
        // would be npos and substr would throw, which also fails the test.
        EXPECT_EQ(text.substr(setUpEnd, 24), "\n\n\n\nCompleted iterations");
    }
}

}  // namespace
