/*
 * Turns one nested tree text into parallel edge columns. A first scan counts commas and opening
 * parentheses, which fixes the numbering before any node is read. A single pass then appends a row
 * to parent, child and length together for each tip or inner clade, while a stack holds the clades
 * still open. A clade's length stands after its closing parenthesis, so its row waits with 0 until
 * then. Success is returned only where the root closes.
 */
#include "tree/edge_table.h"

#include <cstddef>

namespace {

bool isDelimiter(char c) { return c == '(' || c == ')' || c == ',' || c == ':' || c == ';'; }

// The length after ':' at `at`, moving `at` past it.
bool readLength(const std::string& text, std::size_t& at,
                double (*toNumber)(const char*, char**), double& value) {
    if (at >= text.size() || text[at] != ':') return false;
    ++at;
    std::size_t end = at;
    while (end < text.size() && !isDelimiter(text[end])) ++end;
    if (end == at) return false;
    const std::string number = text.substr(at, end - at);
    char* stop = nullptr;
    value = toNumber(number.c_str(), &stop);
    // The number must use up the whole token: "1.5x" stops at the x and is refused.
    if (stop != number.c_str() + number.size()) return false;
    at = end;
    return true;
}

}  // namespace

bool readEdgeTable(const std::string& text, double (*toNumber)(const char*, char**),
                   EdgeTable& out) {
    out = EdgeTable{};
    int commas = 0, opens = 0;
    for (char c : text) {
        if (c == ',') ++commas;
        if (c == '(') ++opens;
        if (c == '\'' || c == '[' || c == '"' || c == ' ' || c == '\t') return false;
    }
    if (opens == 0 || text.size() < 2 || text.back() != ';') return false;
    // A node with k children has k - 1 commas, which sum to tips - 1. "((1:1,2:1):1,3:2);" has two
    // commas, so 3 tips; its root is 4 and its inner clade 5.
    out.tips = commas + 1;
    // Every node but the root has one edge: 3 tips and 2 parentheses give 4.
    const std::size_t edges = static_cast<std::size_t>(out.tips + opens - 1);
    out.parent.reserve(edges);
    out.child.reserve(edges);
    out.length.reserve(edges);
    out.tipLabels.reserve(static_cast<std::size_t>(out.tips));

    // For each open node, its number and the edge that leads to it (none
    // for the root).
    struct Open {
        int node;
        // Row in the edge columns, kept so the length can be filled in later; -1 marks the root.
        long edge;
        int children;
    };
    std::vector<Open> open;
    int nextInternal = out.tips + 1;
    std::size_t at = 0;
    while (at < text.size()) {
        const char c = text[at];
        if (c == '(') {
            const int node = nextInternal++;
            long edge = -1;
            if (!open.empty()) {
                ++open.back().children;
                edge = static_cast<long>(out.parent.size());
                out.parent.push_back(open.back().node);
                out.child.push_back(node);
                out.length.push_back(0);
            } else if (node != out.tips + 1) {
                return false;  // a second tree, or text after the root
            }
            open.push_back({node, edge, 0});
            ++at;
            // A tip or another clade follows.
        } else if (c == ',') {
            if (open.empty()) return false;
            ++at;
        } else if (c == ')') {
            if (open.empty()) return false;
            // Copied because the pop destroys the entry whose edge is still needed below.
            const Open closing = open.back();
            open.pop_back();
            if (closing.children == 0) return false;
            ++at;
            if (closing.edge < 0) {
                // The root: nothing but the end may follow.
                if (!open.empty() || at != text.size() - 1 || text[at] != ';') return false;
                out.internalNodes = nextInternal - out.tips - 1;
                // Commas are skipped without looking at their neighbours, so this catches stray
                // ones: "(1:1,,2:1);" promises 3 tips but yields 2 labels.
                return out.internalNodes == opens &&
                       static_cast<int>(out.tipLabels.size()) == out.tips;
            }
            if (!readLength(text, at, toNumber, out.length[static_cast<std::size_t>(closing.edge)]))
                return false;
        } else {
            // A tip: its label up to ':', then its length.
            if (open.empty()) return false;
            std::size_t end = at;
            while (end < text.size() && !isDelimiter(text[end])) ++end;
            // A label beyond the promised count would take the root's number.
            if (end == at || static_cast<int>(out.tipLabels.size()) == out.tips) return false;
            ++open.back().children;
            out.tipLabels.push_back(text.substr(at, end - at));
            out.parent.push_back(open.back().node);
            out.child.push_back(static_cast<int>(out.tipLabels.size()));
            out.length.push_back(0);
            at = end;
            if (!readLength(text, at, toNumber, out.length.back())) return false;
        }
    }
    return false;
}
