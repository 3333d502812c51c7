// The update table: which updates each iteration may run, with what weight.
#pragma once

#include <string>
#include <vector>

// The update codes are 1 to `typeCount`, the driver's table of update types.
void readWeights(std::vector<double>& weights, std::vector<std::vector<int>>& updateTypes,
                 const std::string& fileName, char dataType, int& useDictionary, int typeCount);
