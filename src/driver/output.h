// The run's output files: names built from the run name, the files kept open
// for the whole chain, and the checkpoint files rewritten from scratch.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "tree/node.h"

class OutputFiles {
public:
    // Creates the first-tree, samples and trees files (and the sequences file
    // for genotype data); a file that cannot be created is an error.
    OutputFiles(const std::string& runName, bool genotypes, bool haploList,
                const treeNode* startingTree);

    void record(unsigned int iteration, double theta, double rho, const treeNode* root,
                const std::vector<treeNode*>& nodes, std::size_t leaves);
    // Rewrites the last-tree file, then the haplotype list file.
    void checkpoint(const treeNode* root, const std::vector<std::string>& haploList);
    // Closes the open files, then rewrites the haplotype list and last-tree files.
    void finish(const treeNode* root, const std::vector<std::string>& haploList);

    std::string path(const std::string& base) const { return prefix_ + base; }

private:
    void rewriteLastTree(const treeNode* root);
    void rewriteHaploList(const std::vector<std::string>& haploList);

    std::string prefix_;
    bool genotypes_;
    bool haploList_;
    std::ofstream samples_;
    std::ofstream trees_;
    std::ofstream sequences_;
};
