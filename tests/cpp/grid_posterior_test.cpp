// Exact-posterior tests of the rho grid update: whole runs on a fixed
// genealogy against the grid posterior computed from the model's definition
// of R values, and chains of the tree updates with it against an
// enumeration of the genealogies of three haplotypes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "chain_harness.h"
#include "driver/options.h"
#include "helpers.h"
#include "reference_posterior.h"

namespace fs = std::filesystem;

namespace {

// The first recombination break on a branch of length t lies beyond a
// distance d from the focal point with probability exp(-rho t d / 2). An R
// value r < z puts it between marker r - 1 and marker r (distances
// d[r-1], d[r]); r = z says that it lies beyond marker z - 1.
double rValueProbability(int r, int z, double t, double rho, const std::vector<double>& d) {
    auto beyond = [&](int k) { return std::exp(-rho * t * d[k] / 2); };
    if (r == z) return beyond(z - 1);
    return beyond(r - 1) - beyond(r);
}

// Distances from the focal point of the markers of one side, nearest first,
// with d[0] = 0 at the focal point.
std::vector<double> sideDistances(const std::vector<double>& locations, int focal, bool left) {
    std::vector<double> d = {0};
    for (std::size_t k = 0; k < locations.size(); ++k) {
        const double at = left ? locations[locations.size() - 1 - k] : locations[k];
        if (left ? at < focal : at > focal) d.push_back(std::trunc(std::fabs(at - focal)));
    }
    return d;
}

// P(grid point k | genealogy) = w_k prod over non-root nodes and both sides
// of P(R | z, branch, rho_k), normalised.
std::vector<double> exactGridPosterior(const std::vector<treeNode*>& nodes,
                                       const std::vector<double>& grid,
                                       const std::vector<double>& weights,
                                       const std::vector<double>& locations, int focal) {
    const std::vector<double> left = sideDistances(locations, focal, true);
    const std::vector<double> right = sideDistances(locations, focal, false);
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<double> logPost;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        double lp = std::log(weights[k] / total);
        for (const treeNode* v : nodes) {
            if (!v->parent) continue;
            lp += std::log(rValueProbability(v->rLeft, v->zLeft, v->branchLength, grid[k], left));
            lp += std::log(rValueProbability(v->rRight, v->zRight, v->branchLength, grid[k], right));
        }
        logPost.push_back(lp);
    }
    const double top = *std::max_element(logPost.begin(), logPost.end());
    double sum = 0;
    for (double& lp : logPost) sum += lp = std::exp(lp - top);
    for (double& p : logPost) p /= sum;
    return logPost;
}

struct FixedTreeCase {
    const char* name;
    std::string grid;  // the grid file
    std::vector<double> values, weights;
    double initialRho;
    int iterations;
};

void PrintTo(const FixedTreeCase& c, std::ostream* out) { *out << c.name; }

// Whole runs whose weights name update type 8 alone, from a starting tree
// file with theta fixed: only rho moves, so the samples file's rho column
// must visit each grid point as often as the exact posterior says.
class RhoGridPosterior : public ::testing::TestWithParam<FixedTreeCase> {};

TEST_P(RhoGridPosterior, FixedGenealogyVisitsEachPointAsOftenAsItsExactPosterior) {
    const FixedTreeCase& c = GetParam();
    // The process id keeps two test runs at once (two builds) apart.
    const fs::path dir = fs::temp_directory_path() / ("zorezave-grid-posterior-" + std::string(c.name) +
                                                      "-" + std::to_string(getpid()));
    fs::create_directories(dir);
    auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    // Leaf 3's left branch and the right branches of node 4 and leaf 2
    // break: rho is pulled up by them and down by the unbroken branches.
    const std::vector<double> locations = {98, 103};
    Options o;
    o.RunName = (dir / "run").string();
    o.DataFile = write("haps.txt", "01\n00\n11\n");
    o.LocationFile = write("locs.txt", "98 103");
    o.WeightFile = write("weights.txt", "1 8\n");
    o.RhoGridFile = write("grid.txt", c.grid);
    o.InitialTree = 1;
    o.InitialTreeFile = write("tree.txt", kThreeLeafTree);
    o.FocalPoint = 100;
    o.InitialTheta = 1.3;
    o.MinTheta = 0.1;
    o.MaxTheta = 10;
    o.InitialRho = c.initialRho;
    o.Seed = 21;
    o.BurnIn = 1;
    o.Thinning = 1;
    o.ChainLength = c.iterations;
    {
        CaptureConsole console;
        korvane(o);
    }
    TreeOwner tree = treeFromText(kThreeLeafTree);
    const std::vector<double> exact =
        exactGridPosterior(indexTree(tree.get(), 3), c.values, c.weights, locations, 100);

    std::vector<SeriesAccumulator> at(c.values.size());
    std::ifstream samples(dir / "run_samples.out");
    std::string line;
    std::getline(samples, line);  // header
    long records = 0;
    while (std::getline(samples, line)) {
        std::istringstream fields(line);
        double iteration, theta, rho;
        fields >> iteration >> theta >> rho;
        ASSERT_EQ(theta, 1.3);
        std::size_t point = 0;
        while (point < c.values.size() && c.values[point] != rho) ++point;
        ASSERT_LT(point, c.values.size()) << "rho " << rho << " is not a grid point";
        for (std::size_t k = 0; k < at.size(); ++k) at[k].add(k == point);
        ++records;
    }
    fs::remove_all(dir);
    ASSERT_EQ(records, c.iterations);
    for (std::size_t k = 0; k < at.size(); ++k)
        expectMatches(at[k].summary(), exact[k],
                      std::string(c.name) + " P(rho = " + number(c.values[k]) + ")");
}

INSTANTIATE_TEST_SUITE_P(
    Grids, RhoGridPosterior,
    ::testing::Values(
        FixedTreeCase{"two", "0.3 3\n1.2 7\n", {0.3, 1.2}, {3, 7}, 1.2, 200000},
        // Unequal weights, the start at an end, the neighbours of both ends
        // and the inner points all visited.
        FixedTreeCase{"seven", "0.1 1\n0.25 2\n0.5 3\n0.8 1\n1.2 2\n2 1\n3 0.5\n",
                      {0.1, 0.25, 0.5, 0.8, 1.2, 2, 3}, {1, 2, 3, 1, 2, 1, 0.5}, 3,
                      500000}),
    [](const ::testing::TestParamInfo<FixedTreeCase>& info) { return std::string(info.param.name); });

// The tree updates and the grid update together on three haplotypes: the
// grid posterior is the prior weight times the probability of the data at
// each grid value, summed over every labelled history, R configuration and
// inner sequence and integrated over the times by the reference.
TEST(RhoGridTreePosterior, ThreeHaplotypesAgreeWithTheEnumeration) {
    ReferenceData d;
    d.leaves = {"01", "00", "11"};
    d.flankMarkers = {0, 1};
    d.locations = {96, 107};
    d.focalPoint = 100;
    d.theta = 1.5;
    d.alleleFreqs = {{0.6, 0.4}, {0.55, 0.45}};
    d.haploFreqs = {{0.35, 0.25, 0.2, 0.2}};
    const std::vector<double> grid = {0.02, 0.1, 0.4, 1.5}, weights = {0.2, 0.4, 0.1, 0.3};
    const std::vector<History> all = labelledHistories(3);
    std::vector<double> exact;
    double total = 0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        ReferenceData at = d;
        at.rho = grid[k];
        exact.push_back(weights[k] * referencePosterior(at, all).mass);
        total += exact.back();
    }
    double distance = 0;
    for (std::size_t k = 0; k < grid.size(); ++k) {
        exact[k] /= total;
        distance += std::fabs(exact[k] - weights[k]);
    }
    // The data must move the posterior well away from the prior, or the
    // comparison would not test the likelihood ratio.
    EXPECT_GT(distance, 0.1);

    const char* const start =
        "5 0 4 3 1 0 2 0 2 0 01\n"
        "4 5 1 2 0.5 0.5 2 2 2 2 01\n"
        "1 4 0 0 0 0.5 2 2 2 2 01\n"
        "2 4 0 0 0 0.5 2 2 2 2 00\n"
        "3 5 0 0 0 1 2 2 2 2 11\n";
    ChainRhoGrid chainGrid{grid, weights, 2};
    std::vector<SeriesAccumulator> at(grid.size());
    runChain(d, start, {3, 4, 5, 8}, 600000, 9,
             [&](const std::vector<treeNode*>&) {
                 for (std::size_t k = 0; k < at.size(); ++k) at[k].add(k + 1 == chainGrid.indicator);
             },
             10000, &chainGrid);
    for (std::size_t k = 0; k < grid.size(); ++k)
        expectMatches(at[k].summary(), exact[k], "3 haplotypes P(rho = " + number(grid[k]) + ")");
}

}  // namespace
