// Run options and the results a run hands back to its caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Numeric theta/rho options hold -1 when the user gave no value.
struct Options {
    std::string RunName;
    std::int64_t Seed = 0;
    int DetailedOutput = 0;
    int BurnIn = 100;
    int Thinning = 1;
    int ChainLength = 1000;
    std::string DataFile;
    int FocalPoint = -1;
    std::string LocationFile;
    int InitialTree = 0;
    std::string InitialTreeFile;
    int InitialHaplos = 0;
    std::string InitialHaploFile;
    bool RandomTree = false;
    char DataType = 'h';
    std::string HaploFreqFile;
    double InitialTheta = -1;
    double InitialRho = -1;
    double MinTheta = -1;
    double MaxTheta = -1;
    double ScaleRho = -1;
    double ShapeRho = -1;
    std::string WeightFile;
    int HaploList = 0;
    std::string HaploListFile;
    // Optional: the rho grid file of update type 8; empty for none.
    std::string RhoGridFile;
    // Optional: the caller drew Seed at random rather than being given it,
    // which the seed lines say.
    bool SeedDrawn = false;
    // -1: the fixed "Iteration: N" line every 1000 iterations; 0: no
    // progress lines; k > 0: a progress line every k iterations.
    int Refresh = -1;
    std::string ProgressLabel;
    // Rewritten with each progress line, for a caller that cannot read the
    // console while the chain runs ("" for none).
    std::string ProgressFile;
    // Optional: Metropolis-coupled chains. Heated copies of the state in all
    // (1 = a plain chain), copy k at the inverse temperature
    // 1 / (1 + Temperature (k - 1)); a swap of two adjacent copies is
    // proposed every SwapEvery iterations.
    int Heated = 1;
    int SwapEvery = 1;
    // Threads the copies may use, the caller's included: 1 runs them one
    // after another. Any number gives the same files.
    int Threads = 1;
    double Temperature = 0.1;
    // Optional: the major update's new-sibling weights raised to this power
    // (1: as they are; larger: regrafts next to similar nodes more often).
    double RegraftSharpness = 1;
};

struct acceptOut {
    std::vector<int> type;
    std::vector<double> total;
    std::vector<double> accepted;
};

struct postProbOut {
    std::vector<int> iteration;
    std::vector<double> logProb;
};

struct runOut {
    acceptOut accept;
    postProbOut postProb;
    // Set when the user stopped the run; results hold what was recorded.
    bool interrupted = false;
    unsigned int stoppedAt = 0;
    // Set when the run stopped part-way on an error, at stoppedAt: an output
    // file that could not be written (outputFailure; the text names the file)
    // or an error of the chain itself. Results are as on an interrupt and the
    // last tree is written; the caller must report it as an error.
    std::string failure;
    bool outputFailure = false;
    // With a rho grid: the grid as read (weights normalised) and the tallies
    // of update type 8 over the whole run, which the acceptance report leaves out.
    std::vector<double> rhoGrid;
    std::vector<double> rhoGridWeights;
    double rhoGridAttempts = 0;
    double rhoGridAccepted = 0;
    // With heated copies: their inverse temperatures, and per adjacent pair
    // (copy k and k + 1) the swaps proposed and accepted.
    std::vector<double> heat;
    std::vector<double> swapAttempts;
    std::vector<double> swapAccepted;
};

// The main sampler: one call is one whole run.
runOut korvane(const Options& options);
// The same, calling `check` after every iteration at which no copy is
// running, with each copy's kept ln posterior and its whole sum: for tests.
using LogPostCheck =
    std::function<void(unsigned int iteration, int copy, double kept, double whole)>;
runOut korvane(const Options& options, const LogPostCheck& check);
