/*
 * Turns a planned rule into warnings about items that are ignored, filter nothing, or bind or join
 * in a way the text does not suggest. checkRule runs the habit checks first and then a
 * RuleChecker, which walks the head, the body items, the joins and the projection in turn and
 * gathers its diagnostics in one list. General diagnostics that a habit check replaces are dropped
 * before the two lists are merged and sorted by position. unknownRelations uses the same checker
 * for the relation lookup alone. The checks read the finished plan and change nothing in it, so
 * spans are offsets into the plan's line.
 */
#include "explain/checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include "explain/habit_checks.h"
#include "explain/near_name.h"
#include "explain/plan_words.h"
#include "store/selection.h"

namespace relrule {
namespace {

bool hasBlank(std::string_view text) {
  return text.find_first_of(" \t") != std::string_view::npos;
}

// The text without blanks, except inside '…'.
std::string withoutBlanks(std::string_view text) {
  std::string out;
  // An opening quote that is not closed leaves this flag set to the end, so all later blanks are
  // kept. With X = 'a b' the result is X='a b'.
  bool quoted = false;
  for (char c : text) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t')) continue;
    out += c;
  }
  return out;
}

// Does the text hold a blank outside '…'?
bool hasBlankOutsideQuotes(std::string_view text) {
  // Comparing lengths is enough, because withoutBlanks can only drop characters, not change or add
  // them.
  return withoutBlanks(text).size() != text.size();
}

// Columns are counted from 0 in the code and from 1 in messages: k = 0 gives "column 1".
std::string ordinalColumn(std::size_t k) {
  return "column " + std::to_string(k + 1);
}

// A whole decimal integer in the 32-bit range: what < and > read exactly.
bool isPlainNumber(std::string_view text) {
  // The sign is skipped here, so an empty text and a lone "+" or "-" both leave i at the end of
  // the text and are refused on the next line.
  std::size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  std::int64_t value = 0;
  for (std::size_t k = i; k < text.size(); ++k) {
    value = value * 10 + (text[k] - '0');
    // Testing inside the loop keeps value from overflowing however many digits follow. The limit
    // is one above the maximum so that -2147483648 gets through; the last line then refuses
    // 2147483648 without a minus sign.
    if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) return false;
  }
  return text[0] == '-' || value <= std::numeric_limits<std::int32_t>::max();
}

// The text with the blanks at its two ends, and those next to its operator
// (outside quotes), taken out: the blanks that are never part of what was
// meant.
std::string edgeTrimmed(std::string_view t) {
  // Works on its own copy of the view and returns a string, so the pieces can be joined below.
  auto trim = [](std::string_view x) {
    while (!x.empty() && (x.front() == ' ' || x.front() == '\t')) x.remove_prefix(1);
    while (!x.empty() && (x.back() == ' ' || x.back() == '\t')) x.remove_suffix(1);
    return std::string(x);
  };
  // Only the first operator splits the text, and only if no quote stands before it; otherwise an
  // operator inside a quoted constant would lose the blanks next to it. " X < 5 " becomes "X<5",
  // while "A B = c" becomes "A B=c", its inner blank kept.
  const std::size_t op = t.find_first_of("=<>");
  const std::size_t quote = t.find('\'');
  if (op == std::string_view::npos || (quote != std::string_view::npos && quote < op))
    return trim(t);
  return trim(t.substr(0, op)) + t[op] + trim(t.substr(op + 1));
}

// Checks one rule. It keeps references to the plan and the catalogue, so both must outlive it, and
// it gives its diagnostics away at the end, so an object serves for one run() or one take().
class RuleChecker {
 public:
  // Gathers what later checks need from all atoms at once: a condition or binding may be checked
  // before the atom that mentions its variable, so these facts can't be built up item by item.
  RuleChecker(const RulePlan& plan, const Catalogue& catalogue, NearNames* nearNames)
      : plan_(plan), catalogue_(catalogue), nearNames_(nearNames) {
    for (const AtomPlan& atom : plan.atoms)
      for (const Argument& a : atom.arguments)
        if (a.kind == Argument::Kind::kVariable) atomVariables_.insert(a.value);
    for (const AtomPlan& atom : plan.atoms) unknownAtom_ = unknownAtom_ || atom.source == nullptr;
  }

  std::vector<Diagnostic> run() {
    checkHead();
    for (std::size_t i = 0; i < plan_.items.size(); ++i) checkItem(i);
    checkJoins();
    checkProjection();
    // The checks run by topic, not by position, so the list is put in the order of the text here.
    // A stable sort keeps diagnostics that start at the same place in the order the checks made
    // them.
    std::stable_sort(out_.begin(), out_.end(), [](const Diagnostic& a, const Diagnostic& b) {
      return a.span.begin < b.span.begin;
    });
    // A member is not moved implicitly on return, so without std::move the list would be copied.
    return std::move(out_);
  }

  // Visits the body items rather than the atoms, because the item holds the span that the warning
  // needs. The result is left in out_ for take().
  void checkUnknownRelations() {
    for (const BodyItem& item : plan_.items)
      if (item.kind == ItemKind::kAtom && plan_.atoms[item.index].source == nullptr)
        unknownRelation(item, plan_.atoms[item.index]);
  }
  std::vector<Diagnostic> take() { return std::move(out_); }

 private:
  // Callers add notes and fixes through the returned reference and are done with it before they
  // warn again, since growing out_ can move the diagnostics it holds.
  Diagnostic& warn(std::string name, Span span, std::string message) {
    return addWarning(out_, std::move(name), plan_.number, span, std::move(message));
  }
  std::string_view text(Span span) const { return plan_.line.substr(span.begin, span.size); }
  // The head starts the line, so its offsets are also offsets into the line; headColumnSpan relies
  // on this too.
  Span headSpan() const { return Span{0, plan_.text.head.size()}; }

  // Blanks at an item's ends or around its operator are taken out by a fix;
  // a blank within a name or value may be meant, so it only gets a help.
  void blankFix(Diagnostic& d, Span span, std::string_view t, const std::string& lead) {
    // When trimming ends and operator removes every blank outside quotes, the two texts agree and
    // the edit is offered as a fix. For "A B" the trimmed text still differs from "AB", so only a
    // help is given.
    std::string trimmed = edgeTrimmed(t);
    if (trimmed == withoutBlanks(t))
      d.fix(plan_.line, span, std::move(trimmed), lead);
    else
      d.help(lead + quoted(withoutBlanks(t)));
  }

  // --- the head and the rule as a whole --------------------------------------

  void checkHead() {
    std::string_view head = plan_.text.head;
    // A column list matters only when the rule creates its head relation. Names are compared in
    // order, so the same names in another order are reported too.
    if (!plan_.headCreated && hasColumnList(head)) {
      std::vector<std::string> listed = headColumns(head);
      std::vector<std::string> actual;
      for (const Column& c : plan_.headSchema) actual.push_back(c.first);
      if (listed != actual) {
        warn("head-columns-ignored", headSpan(),
             "relation " + quoted(plan_.head) + " already exists with the columns " +
                 columnList(plan_.headSchema) + ", so this rule's column list is not read")
            .help("the derived rows fill " + columnList(plan_.headSchema) +
                  " by those names; write the head as " + plan_.head +
                  columnList(plan_.headSchema) + " and name the body's columns to match");
      }
    }
    if (!plan_.derives()) {
      Diagnostic& d =
          warn("derives-nothing", headSpan(),
               plan_.text.hasBody ? "this rule derives no rows: its body has no atom and no "
                                    "constant binding"
                                  : "this line has no '<-', so the rule has no body and derives "
                                    "no rows");
      d.note("the head relation " + quoted(plan_.head) +
             (plan_.headCreated ? " is still created" : " still moves behind the others"));
    }
  }

  void checkItem(std::size_t i) {
    // item.index counts within the list for the item's kind: atoms, conditions or bindings. It
    // must not be used with another of the plan's lists.
    const BodyItem& item = plan_.items[i];
    switch (item.kind) {
      case ItemKind::kIgnored:
        checkIgnored(item);
        break;
      case ItemKind::kAtom:
        checkAtom(item, plan_.atoms[item.index]);
        break;
      case ItemKind::kCondition:
        checkCondition(i, item);
        break;
      case ItemKind::kBinding:
        checkBinding(i, item);
        break;
    }
  }

  // --- ignored items -------------------------------------------------------

  void checkIgnored(const BodyItem& item) {
    std::string_view t = text(item.span);
    // An empty item has no text to point at or explain, so it passes silently.
    if (item.why == IgnoredWhy::kEmpty) return;
    if (item.why == IgnoredWhy::kUnclosed) {
      // Without a '(' find gives npos, and adding 1 wraps to 0, which makes the opening empty. For
      // "edge(X" it is "edge(".
      std::string_view opening = t.substr(0, t.find('(') + 1);
      warn("unclosed-paren", item.span,
           quoted(opening) +
               " is never closed: the rule reads it as an empty item and drops "
               "everything behind it in the body")
          .help("add the missing ')'")
          .noEffect = true;
      return;
    }
    Diagnostic* d = nullptr;
    // Blanks and control characters (a carriage return, say) in front.
    std::size_t lead = 0;
    // The cast matters where char is signed: bytes of 0x80 and above would otherwise be negative,
    // count as below 0x20, and be taken for control characters.
    while (lead < t.size() &&
           (t[lead] == ' ' || static_cast<unsigned char>(t[lead]) < 0x20 || t[lead] == '\x7f'))
      ++lead;
    std::string_view trimmed = t.substr(lead);
    // This case comes first because the leading characters alone explain the trouble: with them
    // gone, the item starts with A-Z. The fix therefore deletes exactly those lead characters and
    // leaves the rest.
    if (lead != 0 && isUpperInitial(trimmed)) {
      const std::string what = t[0] == ' ' || t[0] == '\t' ? "blank" : "control character";
      d = &warn("ignored-item", item.span,
                quoted(t) + " is ignored: it starts with a " + what +
                    ", so it is neither a comparison nor an atom");
      d->fix(plan_.line, Span{item.span.begin, lead}, "", "remove the " + what + ": ");
    } else if (t.find_first_of("=<>") != std::string_view::npos) {
      d = &warn("ignored-item", item.span,
                quoted(t) + " is ignored: a comparison must start with an uppercase letter A-Z");
      // "x=5" gives the suggestion "X=5". It is a help and not a fix, because the variable has to
      // change in its atom as well, which one edit of this item would not do.
      std::string upper(trimmed);
      if (!upper.empty() && upper[0] >= 'a' && upper[0] <= 'z')
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
      d->help("name the variable with an uppercase initial, in its atom too: " + quoted(upper));
    } else {
      d = &warn("ignored-item", item.span,
                quoted(t) +
                    " is ignored: it is neither an atom (it has no '(') nor a comparison "
                    "(it does not start with A-Z)");
    }
    // Each of the three branches above has set d, so it is not null here.
    d->noEffect = true;
  }

  // --- atoms -------------------------------------------------------------------

  void unknownRelation(const BodyItem& item, const AtomPlan& atom) {
    Diagnostic& d = warn("unknown-relation", item.span,
                         "unknown relation " + quoted(atom.relation) + " matches no rows");
    // The caller may pass its own NearNames to be used across rules; without one, it is made at
    // the first unknown relation, so a rule whose relations are all known does not pay for it.
    if (nearNames_ == nullptr) {
      ownNearNames_ = std::make_unique<NearNames>();
      nearNames_ = ownNearNames_.get();
    }
    // Having no near name is an ordinary outcome: the warning then stands without a suggestion.
    std::optional<std::string> near = nearNames_->find(atom.relation, catalogue_);
    if (!near) return;
    d.help("did you mean " + quoted(*near) + "?");
    // A name that differs from a relation's only by blanks is that name.
    if (*near == withoutBlanks(atom.relation) && near->find_first_of(" \t") == std::string::npos)
      d.rewrite(Span{item.span.begin, atom.relation.size()}, *near);
  }

  // The parenthesis check reads only the text, so it runs for an unknown relation too. The
  // argument checks compare with the relation's columns and need atom.source.
  void checkAtom(const BodyItem& item, const AtomPlan& atom) {
    if (atom.source == nullptr) unknownRelation(item, atom);
    std::string_view t = text(item.span);
    AtomText parts = splitAtom(t);
    if (std::size_t inner = parts.arguments.find('('); inner != std::string_view::npos) {
      // Goes back from the inner '(' to the comma before it to find where the swallowed item
      // starts. In "edge(X,node(Y)" that is "node(" and what follows. With no comma, rfind gives
      // npos, which wraps to 0, so the whole argument text counts as swallowed.
      std::string_view swallowed = parts.arguments.substr(parts.arguments.rfind(',', inner) + 1);
      warn("unclosed-paren", item.span,
           quoted(t.substr(0, parts.argumentsOffset)) + " is not closed before " +
               quoted(swallowed.substr(0, swallowed.find('(') + 1)) +
               ": the atom runs to the next ')', so " + quoted(swallowed) +
               " is read as its arguments")
          .help("add the missing ')' behind the atom's own arguments");
    }
    if (atom.source == nullptr) return;

    // schema has the column names as this atom's arguments leave them, original the relation's
    // own. Tests for surplus arguments use original; tests for who bears a name now use schema.
    const Schema& schema = plan_.chain[atom.entry].schema;
    const Schema& original = atom.source->getSchema();
    for (std::size_t k = 0; k < atom.arguments.size(); ++k) {
      const Argument& a = atom.arguments[k];
      std::string_view written = text(a.span);
      // Blanks are part of a quoted constant, so a quoted argument is checked for its closing
      // quote instead. A further argument behind it suggests that a comma cut the constant.
      if (a.kind == Argument::Kind::kQuoted) {
        checkQuote(a.span, written, k + 1 < atom.arguments.size());
      } else if (hasBlank(written)) {
        Diagnostic& d =
            warn("blank-in-item", a.span,
                 (a.kind == Argument::Kind::kVariable ? "variable " : "constant ") +
                     quoted(written) + " holds a blank, which is part of its name or value");
        blankFix(d, a.span, written, "remove the blank: ");
      }
      if (a.kind != Argument::Kind::kVariable) {
        // k counts from 0, so with two columns the third argument (k = 2) is the first one beyond
        // them.
        if (k >= original.size())
          warn("argument-beyond-columns", a.span,
               "constant " + quoted(written) + " is argument " + std::to_string(k + 1) + " of " +
                   quoted(atom.relation) + ", which has " + std::to_string(original.size()) +
                   " columns: it tests cell " + std::to_string(k + 1) +
                   " of the rows that have one and lets shorter rows pass");
        continue;
      }
      // A variable that renamed its column did its work; what remains are the variables that named
      // nothing.
      if (a.renamed >= 0) continue;
      checkUnrenamedVariable(atom, k, schema, original);
    }
  }

  // Finds why a variable renamed no column, testing in order for an earlier use in the same atom,
  // a position beyond the columns, and a name already taken. The first reason found is the only
  // one reported.
  void checkUnrenamedVariable(const AtomPlan& atom, std::size_t k, const Schema& schema,
                              const Schema& original) {
    const Argument& a = atom.arguments[k];
    for (std::size_t e = 0; e < k; ++e) {
      const Argument& earlier = atom.arguments[e];
      if (earlier.kind != Argument::Kind::kVariable || earlier.value != a.value) continue;
      Diagnostic& d =
          warn("repeated-variable", a.span,
               quoted(a.value) + " appears twice among the arguments of " + quoted(atom.relation) +
                   ": the second names no column and does not make the two columns "
                   "equal");
      // A repeated variable may also stand beyond the last column, where schema[k] does not exist,
      // so the note is given only for a real column.
      if (k < original.size())
        d.note(ordinalColumn(k) + " keeps its name " + quoted(schema[k].first));
      d.note(quoted(a.value) + " names a column here", earlier.span);
      return;
    }
    if (k >= original.size()) {
      warn("argument-beyond-columns", a.span,
           "variable " + quoted(a.value) + " is argument " + std::to_string(k + 1) + " of " +
               quoted(atom.relation) + ", which has " + std::to_string(original.size()) +
               " columns: it names no column");
      return;
    }
    // Looks for the column that bears the name after all renames. If it is column k itself, the
    // variable equals the column's own name and nothing is wrong. With columns A and B and
    // arguments (B, C), B is taken when it is tried, then C renames column 2, so the schema ends
    // as A, C and now stays -1.
    int now = -1;
    for (std::size_t j = 0; j < schema.size() && now < 0; ++j)
      if (schema[j].first == a.value) now = static_cast<int>(j);
    if (now == static_cast<int>(k)) return;
    Diagnostic& d = warn("variable-name-taken", a.span,
                         quoted(a.value) + " does not name " + ordinalColumn(k) + " of " +
                             quoted(atom.relation) + ": " + ordinalColumn(a.named) +
                             " already bears the name " + quoted(a.value));
    if (now < 0)
      d.note("a later argument renames " + ordinalColumn(a.named) + " too, so " + quoted(a.value) +
             " names no column at all");
    d.help("choose a variable that is none of " + quoted(atom.relation) + "'s column names");
  }

  // A quoted constant whose closing quote is missing: cut at a comma when
  // another piece follows, or simply unclosed.
  void checkQuote(Span span, std::string_view written, bool followed) {
    std::size_t quote = written.find('\'');
    if (quote == std::string_view::npos) return;
    // Two characters are required from the quote on, so that a lone quote does not count as its
    // own closing one. For X='abc the last character is c, so the quote is open.
    bool closed = written.size() >= quote + 2 && written.back() == '\'';
    if (closed) return;
    if (followed)
      warn("split-quote", span,
           "the quoted constant in " + quoted(written) +
               " is cut at a comma: no constant can hold a comma, and the rest becomes the next "
               "item");
    else
      warn("unclosed-quote", span,
           quoted(written) + " has no closing quote: its last character is dropped instead")
          .fix(plan_.line, Span{span.begin + written.size(), 0}, "'", "close the quote: ");
  }

  // --- comparisons -------------------------------------------------------------

  bool isUppercaseAtom(std::string_view t) const {
    // A '(' behind an operator belongs to the operand: Edge(X,Y) looks like an atom, X=f(Y) does
    // not.
    std::size_t open = t.find('(');
    return open != std::string_view::npos &&
           t.substr(0, open).find_first_of("=<>") == std::string_view::npos;
  }
  void uppercaseAtom(Span span, std::string_view t, bool noEffect) {
    // The shift by 'a' - 'A' holds only for a text that starts with A-Z, which callers must
    // ensure. Only the name before '(' is suggested, not the arguments.
    std::string lower(t.substr(0, t.find('(')));
    lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
    warn("uppercase-atom", span,
         quoted(t) +
             " starts with an uppercase letter, so it is read as a comparison, not as an "
             "atom")
        .help("a relation that a rule reads needs a name that does not start with A-Z, such as " +
              quoted(lower))
        .noEffect = noEffect;
  }

  // Tells a constant cut at a comma from one that was just left open: X='a,b' is split into X='a
  // and b', and the second piece ends in a quote. Empty items are skipped, which also keeps
  // t.back() off an empty view.
  bool nextItemEndsQuoted(std::size_t i) const {
    for (std::size_t n = i + 1; n < plan_.items.size(); ++n) {
      if (plan_.items[n].span.size == 0) continue;
      std::string_view t = text(plan_.items[n].span);
      return t.back() == '\'';
    }
    return false;
  }

  // Reports why a condition has no effect or a surprising one. The order of the tests matters,
  // since most of them return: a textual cause such as a blank is named before the consequence it
  // has, such as an unbound left side.
  void checkCondition(std::size_t i, const BodyItem& item) {
    const Condition& c = plan_.conditions[item.index];
    std::string_view t = text(item.span);
    const int index = static_cast<int>(item.index);
    // decides: some joined column is filtered by this very condition. borne: a column has the left
    // side's name. decidedBy: the condition chosen for the first such column, which differs from
    // this one when an earlier condition shadows it.
    bool decides = false, borne = false;
    int decidedBy = -1;
    for (std::size_t k = 0; k < plan_.joined.size(); ++k) {
      if (plan_.columnCondition[k] == index) decides = true;
      if (plan_.joined[k].first == c.left) {
        borne = true;
        if (decidedBy < 0) decidedBy = plan_.columnCondition[k];
      }
    }
    if (isUppercaseAtom(t)) {
      uppercaseAtom(item.span, t, !decides);
      return;
    }
    if (t.find('\'') != std::string_view::npos) checkQuote(item.span, t, nextItemEndsQuoted(i));
    // If the blank also keeps the left side from naming a column, the warning says so and the
    // check ends, which avoids a second warning for the same cause. Otherwise the later tests
    // still apply.
    if (hasBlankOutsideQuotes(t)) {
      Diagnostic& d = warn("blank-in-item", item.span,
                           quoted(t) + " holds a blank, so its left side is " + quoted(c.left) +
                               (borne ? "" : ", which names no column: it filters nothing"));
      blankFix(d, item.span, t, "remove the blanks: ");
      d.noEffect = !decides;
      if (!borne) return;
    }
    // A condition without an operator can still be the one chosen for its column. It then shuts
    // out later conditions on it, so it is marked as without effect only when it decides nothing.
    if (c.op == '\0') {
      Diagnostic& d = warn("no-operator", item.span,
                           quoted(t) + " has no operator (=, < or >), so it tests nothing");
      if (decides)
        d.note("as the first condition on " + quoted(c.left) +
               ", it keeps every later condition on that column from filtering");
      d.noEffect = !decides;
      return;
    }
    // The help depends on where the name is known: as a binding, as an atom argument that named no
    // column, or nowhere in the rule.
    if (!borne) {
      Diagnostic& d = warn("unbound-condition", item.span,
                           quoted(t) + " filters nothing: no column is named " + quoted(c.left));
      d.noEffect = true;
      if (isBindingVariable(c.left))
        d.note(quoted(c.left) +
               " is a constant binding; its column takes that name only after the conditions");
      else if (atomVariables_.count(c.left) != 0)
        d.note(quoted(c.left) + " is an argument of an atom, but names none of its columns");
      else
        d.help("bind " + quoted(c.left) + " in an atom of this rule, or correct its spelling");
      return;
    }
    if (!decides) {
      Diagnostic& d = warn("shadowed-condition", item.span,
                           quoted(t) + " filters nothing: only the first condition on " +
                               quoted(c.left) + " counts");
      d.noEffect = true;
      // decidedBy is negative when no condition is recorded for the column, and then there is no
      // place to point at.
      if (decidedBy >= 0)
        d.note("this is the condition on " + quoted(c.left) + " that counts",
               spanOfCondition(decidedBy));
      d.help("apply the other test in a second rule that reads this rule's head");
      return;
    }
    if (c.op != '=') {
      checkNumber(item.span, t, c);
      return;
    }
    // A quoted operand is plainly meant as text, so only an unquoted one that matches a variable
    // of the rule is reported.
    if (t.find('\'') == std::string_view::npos &&
        (atomVariables_.count(c.operand) != 0 || isBindingVariable(c.operand)))
      warn("variable-operand", item.span,
           quoted(t) + " compares " + quoted(c.left) + " with the text " + quoted(c.operand) +
               ", not with the variable " + quoted(c.operand))
          .help("to require equal values, give both columns the same variable");
  }

  // Warns when an operand of < or > is not a plain 32-bit integer, giving both the number it is
  // read as and the reason.
  void checkNumber(Span span, std::string_view t, const Condition& c) {
    if (isPlainNumber(c.operand)) return;
    std::int32_t n = readNumber(c.operand);
    // The operand as readNumber reads it: blanks, a sign, then digits.
    const std::string_view v = c.operand;
    // An operand of blanks only gives npos, which min turns into the length, so the index tests
    // below stay inside the text.
    const std::size_t blanks = std::min(v.find_first_not_of(" \t\n\v\f\r"), v.size());
    const std::size_t digits =
        blanks + (blanks < v.size() && (v[blanks] == '+' || v[blanks] == '-'));
    // The tests build on each other: the second one makes sure a digit stands at digits. "12ab"
    // falls through to the last reason, " 12" stops at the blanks, "+" counts as no number, and
    // 99999999999 is all digits and so out of range.
    std::string why;
    if (v.empty())
      why = "the operand is empty";
    else if (digits == v.size() || v[digits] < '0' || v[digits] > '9')
      why = quoted(v) + " is not a number";
    else if (blanks != 0)
      why = quoted(v) + " has blanks before its number";
    else if (v.find_first_not_of("0123456789", digits) == std::string_view::npos)
      why = quoted(v) + " is beyond the 32-bit range";
    else
      why = quoted(v) + " is a number followed by other text";
    warn("non-numeric-operand", span,
         quoted(t) + " compares with " + std::to_string(n) + ": " + why)
        .note(
            "< and > read a value as the whole number it starts with, and as 0 when it starts "
            "with none");
  }

  bool isBindingVariable(std::string_view name) const {
    for (const BindingPair& b : plan_.bindings)
      if (b.variable == name) return true;
    return false;
  }

  // A condition does not record its item, so the body is searched for it; an index that no item
  // has gives an empty span.
  Span spanOfCondition(int index) const {
    for (const BodyItem& item : plan_.items)
      if (item.kind == ItemKind::kCondition && static_cast<int>(item.index) == index)
        return item.span;
    return Span{};
  }

  // --- bindings ------------------------------------------------------------------

  void checkBinding(std::size_t i, const BodyItem& item) {
    const BindingPair& b = plan_.bindings[item.index];
    std::string_view t = text(item.span);
    if (isUppercaseAtom(t)) {
      uppercaseAtom(item.span, t, false);
      return;
    }
    // An operator character at the end of the variable is a sign of <=, >= or !=: X<=5 is held as
    // the variable "X<" with the value 5. This is tested before the blank and use checks, whose
    // messages would miss the point.
    if (char last = b.variable.empty() ? '\0' : b.variable.back();
        last == '<' || last == '>' || last == '!') {
      unsupportedOperator(item.span, t, b);
      return;
    }
    if (t.find('\'') != std::string_view::npos) checkQuote(item.span, t, nextItemEndsQuoted(i));
    if (hasBlankOutsideQuotes(t)) {
      Diagnostic& d = warn("blank-in-item", item.span,
                           quoted(t) + " holds a blank, so it binds the variable " +
                               quoted(b.variable) + " to " + quoted(b.value));
      blankFix(d, item.span, t, "remove the blanks: ");
      return;
    }
    const BindingSwap& swap = plan_.swaps[item.index];
    // Once the binding is explained as standing before its atom, the unused test is skipped.
    if (swap.variableFound && atomVariables_.count(b.variable) != 0) {
      bindingBeforeAtom(item, b);
      return;
    }
    const int valueColumn = columnIndex(plan_.joined, b.column);
    // The constant is used when the projection takes its column of the joined rows for at least
    // one head column.
    bool taken = false;
    for (int p : plan_.projection) taken = taken || p == valueColumn;
    if (!taken)
      warn("unused-binding", item.span,
           quoted(t) + " binds " + quoted(b.variable) +
               ", but no head column takes it, so the constant reaches no derived row")
          .note("the head's columns are " + columnList(plan_.headSchema));
  }

  void unsupportedOperator(Span span, std::string_view t, const BindingPair& b) {
    const char last = b.variable.back();
    std::string base = b.variable.substr(0, b.variable.size() - 1);
    std::string op = std::string(1, last) + "=";
    Diagnostic& d = warn("unsupported-operator", span,
                         quoted(t) + " binds a new variable " + quoted(b.variable) + " to " +
                             quoted(b.value) + " and filters nothing");
    if (last == '!') {
      d.help("relrule has no !=");
    } else if (isPlainNumber(b.value)) {
      // Over whole numbers X<=5 is X<6 and X>=5 is X>4, hence the step by one. The sum is made in
      // 64 bits, so stepping past either 32-bit end does not overflow; such a bound gets a help,
      // since no 32-bit number could express it. isPlainNumber has made sure that stoll can read
      // the value.
      std::int64_t n = std::stoll(b.value) + (last == '<' ? 1 : -1);
      if (n > std::numeric_limits<std::int32_t>::max() ||
          n < std::numeric_limits<std::int32_t>::min())
        // Numbers beyond the 32-bit range are read as its ends: every one passes.
        d.help("relrule has no " + op + ": every value is " +
               (last == '<' ? "at most " : "at least ") + b.value +
               ", so the test can be left out");
      else
        d.fix(plan_.line, span, base + std::string(1, last) + std::to_string(n),
              "relrule has no " + op + ": write ");
    } else {
      d.help("relrule has no " + op + ": write " + base + std::string(1, last) +
             " with the next number");
    }
  }

  void bindingBeforeAtom(const BodyItem& item, const BindingPair& b) {
    std::string_view t = text(item.span);
    Diagnostic& d =
        warn("binding-before-atom", item.span,
             quoted(t) + " stands before the atom that binds " + quoted(b.variable) +
                 ", so it is a binding, not a filter: the atom's rows are not tested, and the "
                 "head takes " +
                 quoted(b.value) + " for " + quoted(b.variable));
    // Searches for the first atom behind the binding that has the variable as an argument, to show
    // where it is bound and where the item should move. If there is none, the warning stands
    // without note or help.
    for (std::size_t n = 0; n < plan_.items.size(); ++n) {
      const BodyItem& later = plan_.items[n];
      if (later.kind != ItemKind::kAtom || later.span.begin < item.span.begin) continue;
      for (const Argument& a : plan_.atoms[later.index].arguments) {
        if (a.kind != Argument::Kind::kVariable || a.value != b.variable) continue;
        d.note(quoted(b.variable) + " is first bound here", a.span);
        d.help("move " + quoted(t) + " behind " + quoted(text(later.span)) +
               " to keep only the rows whose " + b.variable + " is " + b.value);
        return;
      }
    }
  }

  // --- joins and the projection ---------------------------------------------------

  // Is column j of chain entry e named by a variable (or a binding)?
  bool namedByVariable(std::size_t e, std::size_t j) const {
    // A binding's column gets its name from the rule, so it counts as named. For an atom, the
    // column's present name must equal one of its variable arguments; otherwise it is the
    // relation's own.
    const ChainEntry& entry = plan_.chain[e];
    if (entry.kind == ItemKind::kBinding) return true;
    for (const Argument& a : plan_.atoms[entry.index].arguments)
      if (a.kind == Argument::Kind::kVariable && a.value == entry.schema[j].first) return true;
    return false;
  }

  // A constant as written: a quoted one with its quotes, a number quoted.
  std::string constantText(const Argument& a) const {
    // The written form of a quoted constant already has its quotes, so adding more would show them
    // twice.
    return a.kind == Argument::Kind::kQuoted ? std::string(text(a.span)) : quoted(text(a.span));
  }

  std::string describeUnnamed(std::size_t e, std::size_t j) const {
    const AtomPlan& atom = plan_.atoms[plan_.chain[e].index];
    std::string what =
        ordinalColumn(j) + " of " + quoted(text(plan_.items[plan_.chain[e].item].span));
    if (j < atom.arguments.size())
      return what + " (its argument is the constant " + constantText(atom.arguments[j]) + ")";
    return what + " (no argument stands at its position)";
  }

  // Follows the joins in chain order to report steps that share no column and steps that match on
  // a name no variable gave.
  void checkJoins() {
    if (plan_.chain.empty()) return;
    struct Origin {
      std::size_t entry, column;
    };
    // For each column of the rows joined so far, the chain entry and column it came from. Left
    // keys are positions in those rows, so this table is what leads back to an atom. For
    // edge(X,Y), edge(Y,Z) it starts as {0,0}, {0,1}; the join on Y pairs left column 1 with right
    // column 0, and carrying Z adds {1,1}.
    std::vector<Origin> origins;
    for (std::size_t j = 0; j < plan_.chain[0].schema.size(); ++j) origins.push_back({0, j});
    bool atomsBefore = isKnownAtom(0);
    for (std::size_t k = 0; k < plan_.joins.size(); ++k) {
      const JoinColumns& step = plan_.joins[k];
      // The chain's first entry starts the rows, so join k brings in entry k + 1.
      const std::size_t right = k + 1;
      const BodyItem& item = plan_.items[plan_.chain[right].item];
      if (step.crossProduct()) {
        // Both sides need an atom with a known relation: pairing with a binding's constant is
        // ordinary, and an unknown relation has its own warning.
        if (atomsBefore && isKnownAtom(right))
          warn("cross-product", item.span,
               quoted(text(item.span)) +
                   " shares no column with the atoms before it, so every row so far pairs with "
                   "every one of its rows (a cross product)")
              .help(
                  "give the columns that should match the same variable; if the product is "
                  "meant, ignore this");
      } else {
        for (std::size_t p = 0; p < step.rightKeys.size(); ++p) {
          const Origin left = origins[step.leftKeys[p]];
          const std::size_t rk = step.rightKeys[p];
          const bool leftNamed = namedByVariable(left.entry, left.column);
          const bool rightNamed = namedByVariable(right, rk);
          // A match is meant only if variables named both sides. The right side is described first
          // when it is unnamed, and the loop stops after one warning per step even if several keys
          // qualify.
          if (leftNamed && rightNamed) continue;
          std::string who =
              !rightNamed ? describeUnnamed(right, rk) : describeUnnamed(left.entry, left.column);
          warn("accidental-join", item.span,
               quoted(text(item.span)) + " joins on " +
                   quoted(plan_.chain[right].schema[rk].first) +
                   ", a name that no variable gave: " + who +
                   " keeps its relation's own column name")
              .help(
                  "put a fresh variable at that position, and test it with a condition behind "
                  "the atom where a constant stood, so the column gets a name of its own");
          break;
        }
      }
      // Must run for every step, cross products included, and in the order of carried; otherwise
      // the left keys of later steps would lead to the wrong origin.
      for (std::size_t j : step.carried) origins.push_back({right, j});
      atomsBefore = atomsBefore || isKnownAtom(right);
    }
  }

  bool isKnownAtom(std::size_t e) const {
    const ChainEntry& entry = plan_.chain[e];
    return entry.kind == ItemKind::kAtom && plan_.atoms[entry.index].source != nullptr;
  }

  // Where the rule head writes head column h, when the rule's own list
  // names the relation's columns; else the head as a whole.
  Span headColumnSpan(std::size_t h) const {
    std::string_view head = plan_.text.head;
    std::size_t open = head.find('(');
    if (!plan_.headCreated || open == std::string_view::npos) return headSpan();
    std::size_t k = 0, offset = open + 1;
    Span found = headSpan();
    // Without a ')' the computed length is huge and substr stops at the end of the head. Positions
    // are relative to the list, so offset turns them into line positions: in path(X,Y) the '(' is
    // at 4, offset is 5, and Y, at 2 in the list, gets position 7.
    forEachArgument(head.substr(open + 1, head.find(')', open + 1) - open - 1),
                    [&](std::string_view column, std::size_t at) {
                      if (k++ == h) found = Span{offset + at, column.size()};
                    });
    return found;
  }

  void checkProjection() {
    // The columns of an unknown relation can't be told, so a head column may seem unbound only
    // because of it; the unknown relation is reported instead.
    if (!plan_.derives() || unknownAtom_) return;
    for (std::size_t h = 0; h < plan_.headSchema.size(); ++h) {
      const std::string& name = plan_.headSchema[h].first;
      bool named = false;
      // The body's columns are matched by the names they have after renaming, since those are what
      // the head columns are looked up by.
      for (const Column& c : plan_.renamed) named = named || c.first == name;
      if (named) continue;
      std::string takes = plan_.renamed.empty() ? "so it is empty in every derived row"
                                                : "so it takes the last column, " +
                                                      quoted(plan_.renamed.back().first);
      warn("unbound-head-column", headColumnSpan(h),
           "head column " + quoted(name) + " is named by no column of the body, " + takes)
          .note("the body's columns are " + columnList(plan_.renamed));
    }
  }

  const RulePlan& plan_;
  const Catalogue& catalogue_;
  NearNames* nearNames_;                     // the caller's, or ownNearNames_
  std::unique_ptr<NearNames> ownNearNames_;  // made at the first unknown relation
  // The variable arguments of all atoms, including those that name no column; checkCondition
  // relies on that to tell the two cases apart.
  std::unordered_set<std::string> atomVariables_;
  bool unknownAtom_ = false;
  std::vector<Diagnostic> out_;
};

}  // namespace

// The habit checks must run before the filter, as they fill replaced.
std::vector<Diagnostic> checkRule(const RulePlan& plan, const Catalogue& catalogue,
                                  NearNames* nearNames) {
  std::vector<Diagnostic> habits;
  std::vector<Replaced> replaced;
  checkHabits(plan, catalogue, habits, replaced);
  std::vector<Diagnostic> out = RuleChecker(plan, catalogue, nearNames).run();
  // A general diagnostic that a habit check explains better goes.
  std::erase_if(out, [&](const Diagnostic& d) {
    // The range is half open and tested against the start of the diagnostic only. An empty name in
    // a Replaced entry drops every general diagnostic that starts in the range; otherwise only the
    // one named goes.
    return std::any_of(replaced.begin(), replaced.end(), [&](const Replaced& r) {
      return d.span.begin >= r.begin && d.span.begin < r.end &&
             (r.name.empty() || r.name == d.name);
    });
  });
  for (Diagnostic& d : habits) out.push_back(std::move(d));
  // Habit diagnostics were appended last, so where one starts at the same position as a general
  // diagnostic, the stable sort puts the general one first.
  std::stable_sort(out.begin(), out.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.span.begin < b.span.begin;
  });
  return out;
}

// Gives only the unknown-relation warnings, in body order, without the habit checks or any other
// check of the rule.
std::vector<Diagnostic> unknownRelations(const RulePlan& plan, const Catalogue& catalogue,
                                         NearNames* nearNames) {
  RuleChecker checker(plan, catalogue, nearNames);
  checker.checkUnknownRelations();
  return checker.take();
}

}  // namespace relrule
