/*
 * Draws a program explanation as one Graphviz digraph, in two stages. The first walks the loaded
 * names and the rules, giving each relation a node number and noting which names are written,
 * which are unknown, and the last rule to write or read each. The second prints from those tables:
 * read-only nodes in their box, then the remaining nodes, then the edges. A node's number is its
 * position in names, so all names must be registered before printing starts.
 */
#include <cstdio>
#include <map>
#include <set>

#include "explain/explanation.h"
#include "explain/json_writer.h"

namespace relrule {
namespace {

// A name as a Graphviz string: quotes and backslashes escaped, control
// characters and bytes that are not valid UTF-8 shown as \xNN, so any name
// makes a valid graph.
std::string dotLabel(std::string_view name) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < name.size()) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t n = utf8Length(name.substr(i));
    if (c == '"' || c == '\\') {
      out += '\\';
      out += name[i++];
    } else if (c < 0x20 || c == 0x7F || n == 0) {
      char buf[8];
      // The format puts two backslashes in the file, which Graphviz shows as one: byte 0x0a is
      // written \\x0a and drawn \x0a. Only one byte is consumed, so the next is judged afresh.
      std::snprintf(buf, sizeof buf, "\\\\x%02x", c);
      out += buf;
      ++i;
    } else {
      out.append(name.substr(i, n));
      i += n;
    }
  }
  return out + "\"";
}

}  // namespace

void appendExplanationDot(std::string& out, const ProgramExplanation& program,
                          const SourceInfo& source) {
  // Node ids are generated; names travel only as labels.
  std::map<std::string, std::size_t> ids;
  std::vector<std::string> names;
  auto id = [&](const std::string& name) {
    // names.size() is the number the name gets if it is new, so it must be read before the
    // push_back. A known name only gets looked up, which lets the edge loop below call id again
    // without adding nodes.
    auto [it, added] = ids.try_emplace(name, names.size());
    if (added) names.push_back(name);
    std::string node = "r";
    node += std::to_string(it->second);
    return node;
  };
  // Loaded relations come first, so they take r0, r1 and so on in file order, and one that no rule
  // mentions still gets a node.
  for (const std::string& name : program.loaded) id(name);
  std::set<std::string> written, unknown;
  std::map<std::string, std::size_t> lastWrite, lastRead;
  for (const RuleExplanation& rule : program.rules) {
    const RulePlan& plan = rule.plan;
    id(plan.head);
    written.insert(plan.head);
    lastWrite[plan.head] = plan.number;
    for (const AtomPlan& atom : plan.atoms) {
      id(atom.relation);
      lastRead[atom.relation] = plan.number;
      if (atom.source == nullptr) unknown.insert(atom.relation);
    }
  }

  out += "digraph relrule {\n";
  out += "  // Relations as nodes, an edge per body atom to its rule's head, labelled with\n";
  out += "  // the rule's line. Read-only relations sit in a dashed box; heads that no\n";
  out += "  // later rule reads have a double border; unknown relations are red, and so\n";
  out += "  // is the edge of an atom that reads a relation before a rule makes it.\n";
  out += "  label=" + dotLabel(source.inputName) + ";\n  labelloc=t;\n";
  out += "  rankdir=LR;\n";
  out += "  node [shape=box, fontname=\"Helvetica\"];\n";
  out += "  edge [fontname=\"Helvetica\", fontsize=10];\n";
  out += "  subgraph cluster_inputs {\n    label=\"read only\";\n    style=dashed;\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (written.count(name) != 0 || unknown.count(name) != 0) continue;
    out += "    r" + std::to_string(i) + " [label=" + dotLabel(name) +
           ", style=filled, fillcolor=\"#e8eef7\"];\n";
  }
  out += "  }\n";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::string attributes;
    if (unknown.count(name) != 0 && written.count(name) == 0) {
      attributes = ", style=dashed, color=red, fontcolor=red, xlabel=\"no such relation\"";
    } else if (written.count(name) != 0) {
      auto read = lastRead.find(name);
      bool readLater = read != lastRead.end() && read->second > lastWrite[name];
      attributes = readLater ? "" : ", peripheries=2, style=filled, fillcolor=\"#e6f4e6\"";
    } else {
      continue;  // drawn among the inputs
    }
    out += "  r" + std::to_string(i) + " [label=" + dotLabel(name) + attributes + "];\n";
  }
  for (const RuleExplanation& rule : program.rules) {
    const RulePlan& plan = rule.plan;
    // Each atom draws its own edge, so a body that reads one relation twice gives two parallel
    // edges.
    for (const AtomPlan& atom : plan.atoms)
      out +=
          "  " + id(atom.relation) + " -> " + id(plan.head) + " [label=\"line " +
          std::to_string(plan.number) +
          (atom.source == nullptr ? ", no such relation yet\", style=dashed, color=red]" : "\"]") +
          ";\n";
  }
  out += "}\n";
}

}  // namespace relrule
