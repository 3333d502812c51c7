// Opening an input file for a reader.
#pragma once

#include <fstream>
#include <string>

// Opens `name` for reading. A file that cannot be opened fails with the given
// texts; a folder (which opens, then reads as empty) fails naming `what`.
std::ifstream openInputFile(const std::string& name, const std::string& what,
                            const std::string& longText, const std::string& shortText);
