// The run's output files: names built from the run name, the files kept open
// for the whole chain, and the checkpoint files rewritten from scratch. Every
// write is checked: a sample that did not reach the disk ends the run.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "tree/node.h"

// A write to an output file failed (a full disk, a lost device). The driver
// stops the chain and hands back what was recorded, as on an interrupt.
class OutputFailure : public ZorezaveError {
public:
    using ZorezaveError::ZorezaveError;
};

class OutputFiles {
public:
    // Creates the first-tree, samples and trees files (and the sequences file
    // for genotype data). A file that cannot be created or written is an
    // error, and the files made so far are removed again.
    OutputFiles(const std::string& runName, bool genotypes, bool haploList,
                const treeNode* startingTree);

    void record(unsigned int iteration, double theta, double rho, const treeNode* root,
                const std::vector<treeNode*>& nodes, std::size_t leaves);
    // Rewrites the last-tree file, then the haplotype list file.
    void checkpoint(const treeNode* root, const std::vector<std::string>& haploList,
                    unsigned int iteration);
    // Closes the open files, then rewrites the haplotype list and last-tree
    // files. A null root (a genealogy left unsound) keeps the last tree of the
    // latest checkpoint, or before any the first tree, so that a run can
    // always go on. Every step is tried; the first failure is then raised.
    void finish(const treeNode* root, const std::vector<std::string>& haploList,
                unsigned int iteration);

    std::string path(const std::string& base) const { return prefix_ + base; }

private:
    void rewriteLastTree(const treeNode* root, unsigned int iteration);
    void copyFirstTree(unsigned int iteration);
    void rewriteHaploList(const std::vector<std::string>& haploList, unsigned int iteration);
    void create(std::ofstream& file, const std::string& base);
    void check(const std::ofstream& file, const std::string& base, unsigned int iteration) const;

    std::string prefix_;
    bool genotypes_;
    bool haploList_;
    std::vector<std::string> created_;
    bool lastTreeWritten_ = false;
    std::ofstream samples_;
    std::ofstream trees_;
    std::ofstream sequences_;
};
