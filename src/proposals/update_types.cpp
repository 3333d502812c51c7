#include "proposals/update_types.h"

// Each move's entry, defined in the move's own file.
MoveProposal proposeP1(const RunContext&, ChainCopy&);
MoveProposal proposeP2_gamma(const RunContext&, ChainCopy&);
int updateP3(const RunContext&, ChainCopy&);
MoveProposal proposeP4(const RunContext&, ChainCopy&);
MoveProposal proposeP5(const RunContext&, ChainCopy&);
MoveProposal proposeP7_sequence(const RunContext&, ChainCopy&);
MoveProposal proposeP7_topo(const RunContext&, ChainCopy&);
MoveProposal proposeI_rho(const RunContext&, ChainCopy&);
MoveProposal proposeScale(const RunContext&, ChainCopy&);
bool existsScale(const RunContext&);

namespace {
bool hasDictionary(const RunContext& r) { return r.useDictionary; }
}  // namespace

const std::vector<UpdateType>& updateTypeTable() {
    // Built on first use: tests read it while their own statics start.
    static const std::vector<UpdateType> table = {
        {1, "theta", true, true, Reported::always, proposeP1},
        {2, "rho", true, true, Reported::always, proposeP2_gamma},
        {3, "local (times, R values, sequences)", true, true, Reported::always, nullptr, updateP3},
        {4, "major topology", true, true, Reported::always, proposeP4},
        {5, "minor topology", true, true, Reported::always, proposeP5},
        {6, "haplotype sequence", false, true, Reported::always, proposeP7_sequence},
        // Without the dictionary (the built-in table) there is no move to make.
        {7, "haplotype with topology change", false, true, Reported::whenListed, proposeP7_topo,
         nullptr, hasDictionary},
        {8, "rho on a grid", true, true, Reported::apart, proposeI_rho},
        // Named only by a weights table; no default table lists it.
        {9, "joint scale of node times against theta and rho", true, true, Reported::apart,
         proposeScale, nullptr, existsScale},
    };
    return table;
}

const UpdateType* findUpdateType(int code) {
    if (code < 1 || code > static_cast<int>(updateTypeTable().size())) return nullptr;
    return &updateTypeTable()[static_cast<std::size_t>(code - 1)];
}

std::vector<int> reportedCodes(DataKind kind, bool listsDictionary) {
    std::vector<int> codes;
    for (const UpdateType& type : updateTypeTable()) {
        if (type.reported == Reported::apart || !type.runsOn(kind)) continue;
        if (type.reported == Reported::whenListed && !listsDictionary) continue;
        codes.push_back(type.code);
    }
    return codes;
}
