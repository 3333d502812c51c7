// Readers of the sequence file (and the files sharing its layout) and of the
// marker location file, and the console listing of the working sequences.
#pragma once

#include <istream>
#include <string>
#include <vector>

void readSeq(std::istream& in, std::vector<std::string>& sequences);
void printSeq(const std::vector<std::string>& sequences);
void readDist(std::istream& in, std::vector<double>& locations);
char itoc(int value);
