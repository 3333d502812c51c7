// The rho grid file: the values rho may take on a grid, with their prior
// weights, for the grid update (type 8).
#pragma once

#include <istream>
#include <string>
#include <vector>

// Reads one rho value and one prior weight per line (blank lines skipped):
// values positive, strictly increasing and distinct in the six digits the
// samples file writes; weights positive; at least two points. The weights
// come back normalised to sum 1. `source` names the file in the messages.
void readRhoGrid(std::istream& in, std::vector<double>& grid, std::vector<double>& weights,
                 const std::string& source);

// Prints the grid with its normalised weights.
void printRhoGrid(const std::vector<double>& grid, const std::vector<double>& weights);
