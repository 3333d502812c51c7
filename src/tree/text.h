// Text forms of a genealogy: the one-line nested form of the trees file and
// the node table form of the first and last tree, which can be read back.
#pragma once

#include <istream>
#include <ostream>
#include <string>

#include "tree/node.h"

std::ostream& printTree(const treeNode* root, std::ostream& out);
std::ostream& printTree(const treeNode* root, bool withLengths, std::ostream& out);
void printTreeStruc(const treeNode* root, int label, bool withLengths, std::ostream& out);
void printTreeFull(const treeNode* root, std::ostream& out);

// Reads one tree in node table form. A file that ends early, holds a token
// that is not a number, or whose ids are not 1 to 2n-1 is an error naming
// `source` (the file), the record and the field.
TreeOwner readInitialTree(std::istream& in, const std::string& source = "");
