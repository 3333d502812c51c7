// The memory a run will hold, estimated before anything is allocated, so that
// an argument that sizes memory (the heated copies) is refused with a message
// rather than ending the process when the system runs out. The records of the
// chain grow as it runs (24 bytes per recorded iteration, at most), which a
// chain meant to run until interrupted relies on; they are not bounded here.
#pragma once

#include <cstddef>
#include <string>

// Bytes the copies of the chain take at set-up: each copy's genealogy with
// its caches, measured at about n (415 + 19.4 L) bytes for n chromosomes at
// L markers, rounded up here.
double estimateRunMemory(double copies, double chromosomes, double markers);

// The bytes the system can still give this process (the smaller of the
// kernel's estimate of available memory and a control group's limit); 0 when
// it cannot tell.
double availableMemory();

// "60 GB", "3.4 MB".
std::string memoryText(double bytes);

// Refuses a run whose estimate exceeds the memory available: the estimate
// and what is available, both named.
void checkRunMemory(int heated, std::size_t chromosomes, std::size_t markers);
