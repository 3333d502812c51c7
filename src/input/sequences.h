// Readers of the sequence file (and the files sharing its layout) and of the
// marker location file, and the console listing of the working sequences.
#pragma once

#include <istream>
#include <string>
#include <vector>

void readSeq(std::istream& in, std::vector<std::string>& sequences);
void printSeq(const std::vector<std::string>& sequences);
// Fills the pre-sized `locations`; `source` names the file in messages.
// `echo` prints the locations as they are read.
void readDist(std::istream& in, std::vector<double>& locations, const std::string& source = "",
              bool echo = true);
// Every character of the sequences must be an allele, 0 or 1; `source` names
// the file in the message that reports the first one that is not.
void checkAlleles(const std::vector<std::string>& sequences, const std::string& source);
char itoc(int value);
