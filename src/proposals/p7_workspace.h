// What the code-7 move of one chain copy reuses from call to call: the run's
// tables in the form the inner loops read, the exponentials of its R-value
// distributions, node marks and buffers. None of it is part of the chain's
// state: a fresh workspace gives the same results, bit for bit.
#pragma once

#include <cstddef>
#include <vector>

#include "model/probability.h"
#include "model/range_exps.h"
#include "proposals/node_values.h"
#include "tree/node.h"

class P7Workspace {
public:
    // Builds the tables from this run's arguments, which must outlive their
    // use, for sequences of `markers` markers; the layout keeps no
    // exponentials until bindNodes.
    void prepare(const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                 int focalPoint, const FreqTable& alleleFreqs, const FreqTable& haploFreqs,
                 int markers);
    // Keeps exponentials for these nodes (those it kept for the same nodes
    // stay).
    void bindNodes(const std::vector<treeNode*>& nodes);

    MarkerLayout layout;
    SequenceFactors factors;
    RangeExpTable exps;
    NodeValueScratch scratch;
    std::vector<const treeNode*> terms;

    // Sets of nodes by id: a fresh set each call of newSet, in O(1).
    class NodeSet {
    public:
        bool has(const treeNode* x) const {
            const std::size_t id = static_cast<std::size_t>(x->id);
            return id < marks_->size() && (*marks_)[id] == stamp_;
        }
        void add(const treeNode* x) {
            const std::size_t id = static_cast<std::size_t>(x->id);
            if (id >= marks_->size()) marks_->resize(id + 1, 0);
            (*marks_)[id] = stamp_;
        }
        // Adds; false when it was there already.
        bool insert(const treeNode* x) {
            if (has(x)) return false;
            add(x);
            return true;
        }

    private:
        friend class P7Workspace;
        NodeSet(std::vector<unsigned>* marks, unsigned stamp) : marks_(marks), stamp_(stamp) {}
        std::vector<unsigned>* marks_;
        unsigned stamp_;
    };
    // One of a few independent mark arrays (slot 0 to kSlots - 1), so that
    // sets in use at the same time do not share marks.
    static constexpr int kSlots = 4;
    NodeSet newSet(int slot, std::size_t nodes);

private:
    std::vector<unsigned> marks_[kSlots];
    unsigned stamps_[kSlots] = {0, 0, 0, 0};
};
