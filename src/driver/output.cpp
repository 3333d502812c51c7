#include "driver/output.h"

#include "base/console.h"
#include "base/error.h"
#include "tree/text.h"

namespace {
void create(std::ofstream& file, const std::string& name) {
    file.open(name, std::ios::out | std::ios::trunc);
    if (!file) {
        fail("ERROR: The output file " + name + " cannot be created.",
             "The output file " + name + " cannot be created.");
    }
}

void warnUnwritten(const std::string& name) {
    console() << "WARNING: The output file " << name << " could not be written." << std::endl;
}
}  // namespace

OutputFiles::OutputFiles(const std::string& runName, bool genotypes, bool haploList,
                         const treeNode* startingTree)
    : prefix_(runName.empty() ? "" : runName + "_"), genotypes_(genotypes), haploList_(haploList) {
    {
        std::ofstream first;
        create(first, path("firsttree.out"));
        printTreeFull(startingTree, first);
        if (!first) fail("ERROR: The output file " + path("firsttree.out") + " could not be written.",
                         "The output file " + path("firsttree.out") + " could not be written.");
    }
    create(samples_, path("samples.out"));
    samples_ << "i theta rho" << std::endl;
    create(trees_, path("trees.out"));
    if (genotypes_) create(sequences_, path("sequences.out"));
}

void OutputFiles::record(unsigned int iteration, double theta, double rho, const treeNode* root,
                         const std::vector<treeNode*>& nodes, std::size_t leaves) {
    samples_ << iteration << " " << theta << " " << rho << std::endl;
    printTreeStruc(root, static_cast<int>(iteration), true, trees_);
    if (genotypes_) {
        sequences_ << iteration << " ";
        for (std::size_t k = 0; k < leaves; ++k) sequences_ << nodes[k]->seq << " ";
        sequences_ << std::endl;
    }
}

void OutputFiles::rewriteLastTree(const treeNode* root) {
    const std::string name = path("lasttree.out");
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    if (file) printTreeFull(root, file);
    if (!file) warnUnwritten(name);
}

void OutputFiles::rewriteHaploList(const std::vector<std::string>& haploList) {
    if (!genotypes_ || !haploList_) return;
    const std::string name = path("haplolist.out");
    std::ofstream file(name, std::ios::out | std::ios::trunc);
    for (const std::string& haplo : haploList) file << haplo << "\n";
    file.flush();
    if (!file) warnUnwritten(name);
}

void OutputFiles::checkpoint(const treeNode* root, const std::vector<std::string>& haploList) {
    rewriteLastTree(root);
    rewriteHaploList(haploList);
}

void OutputFiles::finish(const treeNode* root, const std::vector<std::string>& haploList) {
    samples_.close();
    trees_.close();
    if (genotypes_) sequences_.close();
    rewriteHaploList(haploList);
    rewriteLastTree(root);
}
