// The checks of --check: each reads a rule's plan and names a pitfall of the
// rule language that the plan shows, saying what the item does instead and
// how to write what was probably meant. Names are stable:
//
//   unknown-relation        an atom names no relation the rule can see
//   unclosed-paren          an atom's "(" is not closed before the next item
//   ignored-item            an item that is neither an atom nor a comparison
//   uppercase-atom          Parent(X,Y) is read as a comparison
//   blank-in-item           a blank makes a name or value a different one
//   no-operator             a comparison without =, < or >
//   unbound-condition       a condition on a name that no column bears
//   shadowed-condition      a second condition on a column, which never filters
//   non-numeric-operand     < or > against a text that is not a number
//   variable-operand        X=Y compares X with the text Y
//   unsupported-operator    N<=30 binds a variable named N<
//   binding-before-atom     X=5 before the atom that binds X sets X instead of filtering
//   unused-binding          a binding whose variable no head column takes
//   repeated-variable       p(X,X) does not make the two columns equal
//   variable-name-taken     a variable that another column's own name already bears
//   argument-beyond-columns an argument at a position the relation has no column for
//   split-quote             a quoted constant cut at a comma
//   unclosed-quote          a quoted constant without its closing quote
//   accidental-join         a join on a column that keeps its relation's own name
//   cross-product           a join step between atoms that share no column
//   head-columns-ignored    an existing head relation ignores the rule's column list
//   unbound-head-column     a head column that the body never names
//   derives-nothing         a rule that makes no relation and so derives no rows
#pragma once

#include <vector>

#include "explain/diagnostic.h"
#include "explain/near_name.h"
#include "rules/rule_plan.h"
#include "store/catalogue.h"

namespace relrule {

// Every diagnostic of one rule, in the order of the items they point at
// (head first). catalogue is the one the rule was planned against. The "did
// you mean" of an unknown relation is looked up in nearNames, which a walk
// over many rules keeps for all of them (its catalogue's index of names);
// without it, the check makes an index of its own when it needs one.
std::vector<Diagnostic> checkRule(const RulePlan& plan, const Catalogue& catalogue,
                                  NearNames* nearNames = nullptr);

// The one check a plain run makes: atoms that name no relation.
std::vector<Diagnostic> unknownRelations(const RulePlan& plan, const Catalogue& catalogue,
                                         NearNames* nearNames = nullptr);

}  // namespace relrule
