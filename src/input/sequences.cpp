#include "input/sequences.h"

#include <cmath>
#include <limits>
#include <ostream>

#include "base/console.h"
#include "base/error.h"

namespace {
const char* const kLengthError = "Sequence does not have proper number of elements";
const char* const kOrderError = "Location problem. Check file.";
const char* const kCountError = "Number of locations read less than number of markers read.";
const char* const kRangeError = "Location out of range. Check file.";

// A failed extraction leaves 0.0 in the slot and the slot still counts as
// read. Overflow is the exception: the stream stores +-max, which would pass
// as a real position, so it stops the run instead.
double readLocation(std::istream& in, std::size_t index) {
    double value = 0.0;
    in >> value;
    if (in.fail()) {
        if (std::fabs(value) == std::numeric_limits<double>::max()) {
            fail("Location " + std::to_string(index) +
                     " is too large in magnitude to be a number. Check file.",
                 kRangeError);
        }
        value = 0.0;
    }
    return value;
}
}  // namespace

void readSeq(std::istream& in, std::vector<std::string>& sequences) {
    std::string line;
    std::size_t length = 0;
    std::size_t nonEmpty = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ++nonEmpty;
        if (nonEmpty == 1) length = line.size();
        if (line.size() != length) {
            // The text ends in its own line feed and nothing follows it.
            console() << "Sequence on line " << nonEmpty << " does not have " << length
                      << " elements\n"
                      << std::flush;
            throw ZorezaveError(kLengthError);
        }
        sequences.push_back(line);
    }
    console() << "Sequence Information" << std::endl
              << "\t\tNumber of sequences:" << sequences.size() << std::endl
              << "\t\tSequence length:" << length << std::endl
              << std::endl;
}

void printSeq(const std::vector<std::string>& sequences) {
    console() << "Sequence Data:" << std::endl;
    for (const std::string& s : sequences) console() << "\t\t" << s << std::endl;
    console() << std::endl;
}

void readDist(std::istream& in, std::vector<double>& locations) {
    const std::size_t markers = locations.size();
    console() << "Marker locations:" << std::endl << "\t\t";
    std::size_t read = 0;
    if (!in.eof() && markers > 0) {
        locations[0] = readLocation(in, 0);
        console() << locations[0] << " ";
        std::size_t previous = 0;
        // End of input is only seen after a read runs into it, so a final line
        // end leaves the stream short of it and makes the next read fail.
        while (!in.eof()) {
            const std::size_t next = previous + 1;
            if (next == markers) break;
            locations[next] = readLocation(in, next);
            console() << locations[next] << " ";
            if (locations[previous] > locations[next]) {
                console() << "Location " << next << " is less than location " << previous
                          << ". Check file." << std::endl;
                throw ZorezaveError(kOrderError);
            }
            previous = next;
        }
        read = previous + 1;
    }
    console() << std::endl;
    if (read < markers) {
        console() << "The number of locations read in from the input file "
                  << "was less than the number of markers read in from the"
                  << " the sequence file" << std::endl;
        throw ZorezaveError(kCountError);
    }
    if (in.eof()) return;
    console() << std::endl
              << "WARNING: Only the first " << markers << " locations "
              << "read in from the location file." << std::endl
              << "The location file may contain more locations"
              << " than expected, blank spaces or hidden characters" << std::endl
              << std::endl;
}

char itoc(int value) { return std::to_string(value)[0]; }
