// Upward re-sampling: after two leaves have been regrafted, the R values and
// the inner sequences on the paths from the nodes they touched to the root
// are drawn again from the bottom up (or, in evaluation mode, scored).
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "model/probability.h"
#include "proposals/p7_workspace.h"
#include "tree/node.h"

// The nodes of the walk that have been drawn already and the whole walk: a
// sibling still to be drawn is not conditioned on, as its value at this
// moment would differ between a draw and the evaluation of its reverse.
struct WalkState {
    const P7Workspace::NodeSet* onWalk;
    const P7Workspace::NodeSet* drawn;
    bool usable(const treeNode* u) const;
};

// Start nodes may be null or repeated; the walk list takes them in the order
// first, second, fifth, sixth, third, fourth.
UpwardWalk updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho,
                        double theta, const std::vector<int>& flankMarkers,
                        const std::vector<double>& locations, int focalPoint,
                        const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs);
// The same walk with the workspace's tables, exponentials and marks; the
// workspace is prepared for the genealogy by the caller. A walk that keeps
// its R-value terms (`keepTerms`) lets the next scoring walk on the same
// ids take those of nodes whose values are the same (`takeTerms`).
UpwardWalk updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho,
                        double theta, P7Workspace& workspace, bool keepTerms = false,
                        bool takeTerms = false);
// The same into `out`, whose lists keep their storage.
void updateUpTree(bool draw, const std::array<treeNode*, 6>& starts, double rho, double theta,
                  P7Workspace& workspace, UpwardWalk& out, bool keepTerms, bool takeTerms);
// Every node on the union of the paths from the starts to the root.
std::vector<const treeNode*> walkNodesP7(const std::array<treeNode*, 6>& starts);
// The same in `out`, each node also added to `on`, which must start empty.
void walkNodesP7(const std::array<treeNode*, 6>& starts, P7Workspace::NodeSet& on,
                 std::vector<const treeNode*>& out);

void getSijPMF_P7(std::string_view side, treeNode* v, double probabilities[2],
                  const std::vector<int>& flankMarkers, int position, double theta,
                  const AlleleFreqs& alleleFreqs, const HaploFreqs& haploFreqs,
                  const treeNode* sibling);
// The node's own factor for its allele at the position: from its sibling
// across their parent (null: no sibling to condition on), or from the
// population frequencies.
double probSij_P7(std::string_view side, const treeNode* v, int position, double theta,
                  const std::vector<int>& flankMarkers, const AlleleFreqs& alleleFreqs,
                  const HaploFreqs& haploFreqs, const treeNode* sibling);
