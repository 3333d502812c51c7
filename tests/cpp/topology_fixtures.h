// The three- and four-haplotype data sets of the topology posterior tests,
// with their starting genealogies in the node table form, and the six-leaf
// start of the flat-likelihood tests.
#pragma once

#include "reference_posterior.h"

// Leaves 00, 00, 11: one marker on each side of the focal point 100, at
// distances 2 and 3. Joining the two 00 first is likeliest, but each other
// topology keeps about a sixth.
inline ReferenceData threeLeaves() {
    ReferenceData d;
    d.leaves = {"00", "00", "11"};
    d.flankMarkers = {0, 1};
    d.locations = {98, 103};
    d.focalPoint = 100;
    d.theta = 1;
    d.rho = 1;
    d.alleleFreqs = {{0.6, 0.4}, {0.55, 0.45}};
    d.haploFreqs = {{0.35, 0.25, 0.2, 0.2}};
    return d;
}

// (1,(2,3)): the unlikely topology, so the chain has to move to do well.
inline const char* const kThreeLeafStart =
    "5 0 1 4 1 0 2 0 2 0 00\n"
    "1 5 0 0 0 1 2 2 2 2 00\n"
    "4 5 2 3 0.5 0.5 2 2 2 2 00\n"
    "2 4 0 0 0 0.5 2 2 2 2 00\n"
    "3 4 0 0 0 0.5 2 2 2 2 11\n";

// Four leaves, two markers left of the focal point (distances 1 and 3) and
// one right of it (distance 2). The topologies' probabilities range from
// 0.024 to 0.25. Every two leaves agree at some marker: a pair that agreed
// nowhere would get the floor weight as each other's new sibling in the
// major update, and the chain would stick in the topologies that join them.
inline ReferenceData fourLeaves() {
    ReferenceData d;
    d.leaves = {"000", "001", "011", "010"};
    d.flankMarkers = {1, 2};
    d.locations = {97, 99, 102};
    d.focalPoint = 100;
    d.theta = 1;
    d.rho = 1;
    d.alleleFreqs = {{0.5, 0.5}, {0.6, 0.4}, {0.55, 0.45}};
    d.haploFreqs = {{0.3, 0.2, 0.2, 0.3}, {0.35, 0.25, 0.2, 0.2}};
    return d;
}

// (((1,2),3),4).
inline const char* const kFourLeafStart =
    "7 0 6 4 1 0 3 0 2 0 000\n"
    "6 7 5 3 0.5 0.5 3 3 2 2 000\n"
    "5 6 1 2 0.25 0.25 3 3 2 2 000\n"
    "1 5 0 0 0 0.25 3 3 2 2 000\n"
    "2 5 0 0 0 0.25 3 3 2 2 001\n"
    "3 6 0 0 0 0.5 3 3 2 2 011\n"
    "4 7 0 0 0 1 3 3 2 2 010\n";

// The topology ((1,2),3),((4,5),6) is not a caterpillar: its joins can come
// in six orders, so a sweep whose visiting order followed the times would
// see an order that depends on the state.
inline const char* const kSixLeafStart =
    "11 0 9 10 1.5 0 2 0 2 0 00\n"
    "9 11 7 3 0.5 1 2 2 2 2 00\n"
    "7 9 1 2 0.125 0.375 2 2 2 2 00\n"
    "1 7 0 0 0 0.125 2 2 2 2 00\n"
    "2 7 0 0 0 0.125 2 2 2 2 00\n"
    "3 9 0 0 0 0.5 2 2 2 2 00\n"
    "10 11 8 6 0.75 0.75 2 2 2 2 00\n"
    "8 10 4 5 0.25 0.5 2 2 2 2 00\n"
    "4 8 0 0 0 0.25 2 2 2 2 00\n"
    "5 8 0 0 0 0.25 2 2 2 2 00\n"
    "6 10 0 0 0 0.75 2 2 2 2 00\n";
