/*
 * Keeps a run's output on disk, from the first tree at set-up to the last tree at the end. The
 * constructor makes the files, record appends one sample to each open stream, checkpoint
 * overwrites the restart files, and finish closes the streams and writes the final state. Stream
 * writes end in check, which turns a failed stream into an OutputFailure. The created_ list lets a
 * failed constructor undo its work, and lastTreeWritten_ tells finish whether a checkpoint has
 * already left a last tree.
 */
#include "driver/output.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "base/console.h"
#include "tree/text.h"

namespace {
// Iteration 0 stands for set-up, so 0 gives "before the first iteration" and 250 gives "at
// iteration 250".
std::string when(unsigned int iteration) {
    return iteration == 0 ? "before the first iteration" : "at iteration " + std::to_string(iteration);
}
}  // namespace

void OutputFiles::create(std::ofstream& file, const std::string& base) {
    const std::string name = path(base);
    std::error_code ignored;
    // Asked before the open, which would itself create the file. symlink_status does not follow
    // links, so a link whose target is gone still counts as existing.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(name, ignored));
    file.open(name, std::ios::out | std::ios::trunc);
    if (!file) {
        fail("ERROR: The output file " + name + " cannot be created.",
             "The output file " + name + " cannot be created.");
    }
    // Only names that were new are listed, so the constructor's clean-up never deletes a file that
    // stood there before, though its old contents are gone.
    if (!existed) created_.push_back(name);
}

void OutputFiles::check(const std::ofstream& file, const std::string& base,
                        unsigned int iteration) const {
    // Stream error flags stay set, so one check after several writes catches a failure in any of
    // them.
    if (file) return;
    const std::string text =
        "The output file " + path(base) + " could not be written " + when(iteration) + ".";
    console() << "ERROR: " << text << " The disk may be full; the run stops here." << std::endl;
    throw OutputFailure(text);
}

OutputFiles::OutputFiles(const std::string& runName, bool genotypes, bool haploList,
                         const treeNode* startingTree)
    : prefix_(runName.empty() ? "" : runName + "_"), genotypes_(genotypes), haploList_(haploList) {
    try {
        {
            std::ofstream first;
            create(first, "firsttree.out");
            printTreeFull(startingTree, first);
            // Closing flushes the buffered text and sets the fail flag if that goes wrong, so the
            // check has to come after it.
            first.close();
            check(first, "firsttree.out", 0);
        }

        create(samples_, "samples.out");
        samples_ << "i theta rho" << std::endl;
        check(samples_, "samples.out", 0);
        create(trees_, "trees.out");
        if (genotypes_) create(sequences_, "sequences.out");
    } catch (...) {
        // A run refused at set-up leaves behind no file it made.
        samples_.close();
        // Closed before the removal because some platforms refuse to delete an open file. The
        // destructor does not run when a constructor throws, so the clean-up has to happen here.
        trees_.close();
        sequences_.close();
        for (const std::string& name : created_) std::remove(name.c_str());
        throw;
    }
}

void OutputFiles::record(unsigned int iteration, double theta, double rho, const treeNode* root,
                         const std::vector<treeNode*>& nodes, std::size_t leaves) {
    samples_ << iteration << " " << theta << " " << rho << std::endl;
    check(samples_, "samples.out", iteration);
    printTreeStruc(root, static_cast<int>(iteration), true, trees_);
    check(trees_, "trees.out", iteration);
    if (genotypes_) {
        sequences_ << iteration << " ";
        // Takes the first entries of nodes, so the vector must hold at least as many nodes as
        // leaves says.
        for (std::size_t k = 0; k < leaves; ++k) sequences_ << nodes[k]->seq << " ";
        sequences_ << std::endl;
        check(sequences_, "sequences.out", iteration);
    }
}

void OutputFiles::rewriteLastTree(const treeNode* root, unsigned int iteration) {
    std::ofstream file(path("lasttree.out"), std::ios::out | std::ios::trunc);
    // A failed open skips the printing but still reaches check, which raises the error.
    if (file) printTreeFull(root, file);
    file.close();
    check(file, "lasttree.out", iteration);
    lastTreeWritten_ = true;
}

void OutputFiles::copyFirstTree(unsigned int iteration) {
    std::error_code error;
    // The error_code overload reports failure without throwing, so it can be raised below as an
    // OutputFailure, the one type finish catches.
    std::filesystem::copy_file(path("firsttree.out"), path("lasttree.out"),
                               std::filesystem::copy_options::overwrite_existing, error);
    if (!error) return;
    const std::string text = "The output file " + path("lasttree.out") +
                             " could not be written " + when(iteration) + ".";
    console() << "ERROR: " << text << std::endl;
    throw OutputFailure(text);
}

void OutputFiles::rewriteHaploList(const std::vector<std::string>& haploList,
                                   unsigned int iteration) {
    if (!genotypes_ || !haploList_) return;
    std::ofstream file(path("haplolist.out"), std::ios::out | std::ios::trunc);
    for (const std::string& haplo : haploList) file << haplo << "\n";
    file.close();
    check(file, "haplolist.out", iteration);
}

void OutputFiles::checkpoint(const treeNode* root, const std::vector<std::string>& haploList,
                             unsigned int iteration) {
    // If this throws, the haplotype list keeps its earlier contents.
    rewriteLastTree(root, iteration);
    rewriteHaploList(haploList, iteration);
}

void OutputFiles::finish(const treeNode* root, const std::vector<std::string>& haploList,
                         unsigned int iteration) {
    std::string firstFailure;
    // Runs one step and holds back its OutputFailure so that the later steps still run; other
    // exceptions pass straight through.
    auto attempt = [&firstFailure](auto step) {
        try {
            step();
        } catch (const OutputFailure& e) {
            if (firstFailure.empty()) firstFailure = e.what();
        }
    };
    auto closeAndCheck = [&](std::ofstream& file, const char* base) {
        attempt([&] {
            // A stream that failed before has been reported already.
            const bool wasGood = static_cast<bool>(file);
            // The state is read before this call because close may itself set the fail flag, and
            // that new failure must be reported.
            file.close();
            if (wasGood) check(file, base, iteration);
        });
    };
    closeAndCheck(samples_, "samples.out");
    closeAndCheck(trees_, "trees.out");
    if (genotypes_) closeAndCheck(sequences_, "sequences.out");
    attempt([&] { rewriteHaploList(haploList, iteration); });
    if (root)
        attempt([&] { rewriteLastTree(root, iteration); });
    else if (!lastTreeWritten_)
        attempt([&] { copyFirstTree(iteration); });
    if (!firstFailure.empty()) throw OutputFailure(firstFailure);
}
