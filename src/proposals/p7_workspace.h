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

// What one upward walk visited and how likely its draws were (natural
// logarithms).
struct UpwardWalk {
    double logSequences = 0;
    double logRValues = 0;
    std::vector<treeNode*> visited;   // in walk order, the root last
    std::vector<treeNode*> redrawn;   // the visited nodes whose sequence was drawn
};

// The records of nodes as they were when first kept, to be put back; its
// storage (and the sequences' own) is reused from one move to the next.
class NodeJournal {
public:
    void clear();
    // Keeps the node's record unless it is kept already (null: nothing).
    void keep(treeNode* x);
    // Every node that a regraft of `moved` next to `target` and a new time
    // of the moved node's parent can change.
    void keepRegraft(treeNode* moved, treeNode* target);
    // Exchanges each kept node's record with the kept one: a second call
    // undoes the first.
    void exchange();
    std::size_t size() const { return size_; }
    treeNode* node(std::size_t k) const { return nodes_[k]; }
    treeNode& record(std::size_t k) { return records_[k]; }
    // The kept record of a node, or null when the node is not kept.
    const treeNode* recordOf(const treeNode* x) const;
    treeNode* recordOf(const treeNode* x) {
        return const_cast<treeNode*>(static_cast<const NodeJournal*>(this)->recordOf(x));
    }

private:
    std::vector<treeNode*> nodes_;
    std::vector<treeNode> records_;
    std::size_t size_ = 0;
    // Where a node's record is, by id, valid for ids stamped with clock_.
    std::vector<unsigned> stamp_;
    std::vector<std::size_t> at_;
    unsigned clock_ = 1;
};

// A candidate new sibling's factors for the path from the moved node, kept
// by node id with everything they are computed from.
struct AttachFactorsP7 {
    bool set = false;
    bool hasParent = false;
    double theta = 0, xTime = 0, parentTime = 0, mTime = 0;
    double same = 0, differ = 0;  // ln(1 + e), ln(1 - e)
    double plus = 0, minus = 0;   // 1 + e, 1 - e
};

// One node's part of the posterior: its sequence term, and its R-value term
// when it has a parent.
struct TermLogsP7 {
    double s = 0, r = 0;
    bool hasParent = false;
    bool inner = false;
};

// A move's posterior terms by node id, as computed on one state.
class TermsById {
public:
    struct Entry {
        unsigned stamp = 0;
        bool hasParent = false;
        double s = 0, r = 0;
    };
    void clear() {
        if (++clock_ == 0) {
            for (Entry& e : entries_) e.stamp = 0;
            clock_ = 1;
        }
    }
    void put(const treeNode* x, double s, double r, bool hasParent) {
        const std::size_t id = static_cast<std::size_t>(x->id);
        if (id >= entries_.size()) entries_.resize(id + 1);
        entries_[id] = {clock_, hasParent, s, r};
    }
    const Entry* find(const treeNode* x) const {
        const std::size_t id = static_cast<std::size_t>(x->id);
        return id < entries_.size() && entries_[id].stamp == clock_ ? &entries_[id] : nullptr;
    }

private:
    std::vector<Entry> entries_;
    unsigned clock_ = 1;
};

// The R-value probabilities of one upward walk by node id, with the values each
// was computed from, so that a later walk scoring the same values in the
// same setting can take them.
class RTermsById {
public:
    struct Entry {
        unsigned stamp = 0;
        int zLeft = 0, zRight = 0, rLeft = 0, rRight = 0;
        double branchLength = 0;
        double r = 0;
    };
    void clear() {
        if (++clock_ == 0) {
            for (Entry& e : entries_) e.stamp = 0;
            clock_ = 1;
        }
    }
    void put(const treeNode* x, double r) {
        const std::size_t id = static_cast<std::size_t>(x->id);
        if (id >= entries_.size()) entries_.resize(id + 1);
        entries_[id] = {clock_, x->zLeft, x->zRight, x->rLeft, x->rRight, x->branchLength, r};
    }
    // The kept term of a node whose values are the same now.
    const double* find(const treeNode* x) const {
        const std::size_t id = static_cast<std::size_t>(x->id);
        if (id >= entries_.size()) return nullptr;
        const Entry& e = entries_[id];
        if (e.stamp != clock_ || e.zLeft != x->zLeft || e.zRight != x->zRight ||
            e.rLeft != x->rLeft || e.rRight != x->rRight || e.branchLength != x->branchLength)
            return nullptr;
        return &e.r;
    }

private:
    std::vector<Entry> entries_;
    unsigned clock_ = 1;
};

class P7Workspace {
public:
    // Builds the tables from this run's arguments, which must outlive their
    // use and stay as they are while the workspace serves them, for
    // sequences of `markers` markers; the layout keeps no exponentials until
    // bindNodes. Called again with the same arguments it keeps the tables.
    void prepare(const std::vector<int>& flankMarkers, const std::vector<double>& locations,
                 int focalPoint, const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                 int markers);
    // Keeps exponentials for these nodes (those it kept for the same nodes
    // stay).
    void bindNodes(const std::vector<treeNode*>& nodes);

    MarkerLayout layout;
    SequenceFactors factors;
    RangeExpTable exps;
    NodeValueScratch scratch;
    std::vector<const treeNode*> terms;
    TermsById termsById;
    UpwardWalk walks[2];  // a move's forward and reverse walks
    RTermsById rTerms;
    std::vector<TermLogsP7> termLogs;
    // What a move changed (the old records), what its reverse replay changed,
    // and the list order before the move and as proposed.
    NodeJournal moveJournal, replayJournal;
    std::vector<treeNode*> order, newOrder;
    std::vector<treeNode*> replayOrder;
    std::vector<AttachFactorsP7> attach;
    std::vector<double> logWeights, probabilities;
    std::vector<treeNode*> candidates;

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
    struct Sources {
        const std::vector<int>* flankMarkers;
        const std::vector<double>* locations;
        int focalPoint;
        const AlleleFreqs* alleleFreqs;
        const HaploFreqs* haploFreqs;
        int markers;
        bool operator==(const Sources& o) const {
            return flankMarkers == o.flankMarkers && locations == o.locations &&
                   focalPoint == o.focalPoint && alleleFreqs == o.alleleFreqs &&
                   haploFreqs == o.haploFreqs && markers == o.markers;
        }
    };
    Sources sources_{};
    bool prepared_ = false;
    std::vector<treeNode*> boundNodes_;
    const MarkerLayout* boundLayout_ = nullptr;
    std::vector<unsigned> marks_[kSlots];
    unsigned stamps_[kSlots] = {0, 0, 0, 0};
};
