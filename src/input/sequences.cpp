/*
 * Reads sequences and marker locations from streams, lists them on the console and checks that
 * sequences hold only 0 and 1. readSeq makes sure only that the lines have equal length; their
 * characters are left to checkAlleles. readDist takes the number of values it needs from the size
 * of the vector it is given, so the marker count must be known before it is called. Malformed
 * input in either reader is explained on the console before a ZorezaveError is thrown.
 */
#include "input/sequences.h"

#include <ostream>

#include "base/console.h"
#include "base/error.h"
#include "base/parse.h"

namespace {
const char* const kLengthError = "Sequence does not have proper number of elements";
const char* const kOrderError = "Location problem. Check file.";
const char* const kCountError = "Number of locations read less than number of markers read.";

std::string locationFile(const std::string& source) {
    return source.empty() ? "the marker location file" : "the marker location file " + source;
}

// Value `number` (from 1) of the file: a token that is not a number, or one
// too large to be held, stops the run naming the file and the value.
double parseLocation(const std::string& token, std::size_t number, const std::string& source) {
    const std::string which = "Value " + std::to_string(number) + " of " + locationFile(source);
    double value = 0.0;
    const ParseResult parsed = parseDecimal(token, value);
    if (parsed == ParseResult::notANumber) {
        console() << std::endl
                  << "ERROR: " << which << " is not a number: " << quoteText(token)
                  << ". Locations are decimal numbers separated by blanks or line ends."
                  << std::endl;
        throw ZorezaveError(which + " is not a number.");
    }
    if (parsed == ParseResult::outOfRange) {
        console() << std::endl
                  << "ERROR: " << which << " is too large in magnitude to be a number: "
                  << quoteText(token) << "." << std::endl;
        throw ZorezaveError(which + " is too large in magnitude to be a number.");
    }
    return value;
}

// Skips blanks and line ends before looking, so trailing white space counts as the end. Calling it
// again at the end still gives true, since peek returns eof on a stream that is no longer good.
bool atEnd(std::istream& in) {
    in >> std::ws;
    return in.peek() == std::char_traits<char>::eof();
}
}  // namespace

void readSeq(std::istream& in, std::vector<std::string>& sequences) {
    std::string line;
    std::size_t length = 0;
    std::size_t nonEmpty = 0;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        ++nonEmpty;
        // The first line that is not empty sets the length for the rest. A carriage return before
        // the line feed stays in the line and counts as an element.
        if (nonEmpty == 1) length = line.size();
        // nonEmpty leaves blank lines out, so the number in the message is the position among the
        // sequences read from this stream.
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

void readDist(std::istream& in, std::vector<double>& locations, const std::string& source,
              bool echo) {
    // The size is the number of values wanted; values are written over the existing entries and
    // the vector never grows.
    const std::size_t markers = locations.size();
    if (echo) console() << "Marker locations:" << std::endl << "\t\t";
    std::size_t read = 0;
    // The bound is tested before atEnd, so nothing past the last wanted value is touched inside
    // the loop. Testing for the end before extracting means that token is never empty.
    for (; read < markers && !atEnd(in); ++read) {
        std::string token;
        in >> token;
        locations[read] = parseLocation(token, read + 1, source);
        if (echo) console() << locations[read] << " ";
        // Locations may repeat but not decrease: 1.5 after 1.5 passes, 1.5 after 2.0 stops the
        // run. The first value has no neighbour to compare with.
        if (read > 0 && locations[read - 1] > locations[read]) {
            console() << "Location " << read << " is less than location " << read - 1
                      << ". Check file." << std::endl;
            throw ZorezaveError(kOrderError);
        }
    }
    if (echo) console() << std::endl;
    // Reached with fewer values only when the stream ran out. With 5 markers and 3 values, read is
    // 3 and value 4 is named as missing.
    if (read < markers) {
        std::string file = locationFile(source);
        // locationFile starts with a small 't'; here the name opens a sentence, so its first
        // letter is raised in this local copy.
        file[0] = 'T';
        console() << "The number of locations read in from the input file "
                  << "was less than the number of markers read in from the"
                  << " the sequence file" << std::endl
                  << file << " holds " << read << " values; the sequences have " << markers
                  << " markers, so value " << read + 1 << " is missing." << std::endl;
        throw ZorezaveError(std::string(kCountError) + " " + file + " holds " +
                            std::to_string(read) + " values for " + std::to_string(markers) +
                            " markers.");
    }
    // Blanks and line ends after the last value are not extra locations.
    if (atEnd(in)) return;
    console() << std::endl
              << "WARNING: Only the first " << markers << " locations "
              << "read in from the location file." << std::endl
              << "The location file may contain more locations"
              << " than expected, blank spaces or hidden characters" << std::endl
              << std::endl;
}

// Keeps only the first character of the decimal text, so just 0 to 9 are given in full: 12 yields
// '1' and -3 yields '-'.
char itoc(int value) { return std::to_string(value)[0]; }

void checkAlleles(const std::vector<std::string>& sequences, const std::string& source) {
    for (std::size_t s = 0; s < sequences.size(); ++s) {
        const std::string& seq = sequences[s];
        for (std::size_t j = 0; j < seq.size(); ++j) {
            if (seq[j] == '0' || seq[j] == '1') continue;
            // Sequence and marker are counted from 1 in the message, while s and j start at 0.
            const std::string where = "sequence " + std::to_string(s + 1) + " of the data file " +
                                      source + ", marker " + std::to_string(j + 1);
            std::string what = "the character " + quoteText(seq.substr(j, 1));
            std::string hint = "alleles must be 0 or 1.";
            // std::getline removes the line feed but leaves a carriage return at the end of the
            // line. With 5 alleles per line it shows up as marker 6 of the first sequence, and
            // since it is invisible when printed, it is named in words.
            if (seq[j] == '\r') {
                what = "a carriage return";
                hint = "the file has Windows line ends (CRLF); save it with plain line ends.";
            }
            fail("ERROR: Improper allele type: " + where + " holds " + what + "; " + hint,
                 "Improper allele type: " + what + " at " + where + ".");
        }
    }
}
