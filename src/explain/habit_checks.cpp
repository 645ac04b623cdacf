/*
 * Finds rule lines written by the habits of other languages, such as comments, ':-', a final
 * period, AND, negation, '==' or double quotes, and says what relrule makes of them. Findings go
 * to the list of diagnostics; many also record in a second list which findings of the general
 * checks they stand in for. checkHabits takes one planned rule through checks of the line, the
 * head, the items and then the rule as a whole. checkRuleSection needs no plan: it looks at the
 * list of lines for relations that were read as rules.
 */
#include "explain/habit_checks.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <unordered_set>

#include "explain/plan_words.h"

namespace relrule {
namespace {

// The clash check looks only at names with this prefix, so it must be spelled exactly as in the
// column names that bindings get.
constexpr std::string_view kGeneratedPrefix = "ExtremalisClumnName";

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimBlanks(std::string_view t) {
  while (!t.empty() && isBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && isBlank(t.back())) t.remove_suffix(1);
  return t;
}

// A whole decimal integer with an optional sign.
bool isSignedNumber(std::string_view t) {
  // A sign needs a digit behind it: for "+" i is 1 and equals the size, and for an empty text both
  // are 0. "-12" passes, "1.5" does not.
  std::size_t i = !t.empty() && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  return std::all_of(t.begin() + static_cast<std::ptrdiff_t>(i), t.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

// "…" with no quote of either kind inside: what a double-quoted string of
// another language looks like.
bool isDoubleQuoted(std::string_view t) {
  // The size test keeps a lone " from serving as both ends. A quote inside is refused because
  // singleQuoted changes the outer two characters alone: "it's" would become 'it's', with a quote
  // in its middle.
  return t.size() >= 2 && t.front() == '"' && t.back() == '"' &&
         t.substr(1, t.size() - 2).find_first_of("\"'") == std::string_view::npos;
}

// "…" written as '…'.
std::string singleQuoted(std::string_view doubleQuoted) {
  // Needs a text that isDoubleQuoted has accepted, as front and back may not be used on an empty
  // string.
  std::string out(doubleQuoted);
  out.front() = '\'';
  out.back() = '\'';
  return out;
}

// Where a comment starts in the line: a marker at the line's start (after
// blanks), or behind a blank, a "," or a ")" outside quotes. npos if none.
std::size_t commentStart(std::string_view line) {
  // Each quote flips the state, so an unclosed one hides every marker behind it.
  bool inQuotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\'') inQuotes = !inQuotes;
    if (inQuotes) continue;
    const std::string_view rest = line.substr(i);
    const bool marker = c == '%' || c == '#' || rest.starts_with("//") || rest.starts_with("--");
    if (!marker) continue;
    // This test also covers i == 0, so the line[i - 1] below it has a byte to read.
    if (trimBlanks(line.substr(0, i)).empty()) return i;
    // In "a(x)%b" the '%' follows a ")" and counts; in "x%2" it follows a letter and stays part of
    // the text.
    const char before = line[i - 1];
    if (isBlank(before) || before == ',' || before == ')') return i;
  }
  return std::string_view::npos;
}

// Checks one rule. It keeps references to the plan and to both output lists, which must outlive
// it; it adds to the lists and leaves the plan as it is.
class HabitChecker {
 public:
  HabitChecker(const RulePlan& plan, std::vector<Diagnostic>& out, std::vector<Replaced>& replaced)
      : plan_(plan), out_(out), replaced_(replaced) {
    // Collected before any item is checked, because a binding may stand in front of the atom that
    // holds its variable, as in "y=x,a(x)".
    for (const AtomPlan& atom : plan.atoms)
      for (const Argument& a : atom.arguments)
        if (a.kind == Argument::Kind::kVariable) atomVariables_.insert(a.value);
  }

  void run() {
    // On a comment line only the head checks are skipped, as the head there is comment text; its
    // items and the checks of the whole rule still run.
    const bool lineExplained = checkLine();
    if (!lineExplained) checkHead();
    for (const BodyItem& item : plan_.items) {
      switch (item.kind) {
        case ItemKind::kAtom:
          checkAtom(item, plan_.atoms[item.index]);
          break;
        case ItemKind::kCondition:
        case ItemKind::kBinding:
          checkComparison(item);
          break;
        case ItemKind::kIgnored:
          break;
      }
    }
    checkAnonymous();
    checkGeneratedNames();
  }

 private:
  // The reference points into out_, so it holds only until the next warning is added: finish the
  // notes, help and fixes of one before starting another.
  Diagnostic& warn(std::string name, Span span, std::string message) {
    return addWarning(out_, std::move(name), plan_.number, span, std::move(message));
  }
  // Records that a finding here stands in for the general one called name at this span, or for
  // whatever they find there when name is empty. The range is at least one byte long, so an empty
  // span at 5 becomes 5 to 6 and still covers a place.
  void replace(Span span, std::string name = "") {
    replaced_.push_back(
        Replaced{span.begin, span.begin + std::max<std::size_t>(span.size, 1), std::move(name)});
  }
  // Gives a view into the plan's line, not a copy; spans are offsets into that same line.
  std::string_view text(Span span) const { return plan_.line.substr(span.begin, span.size); }

  // --- the line as a whole -----------------------------------------------------

  // Gives true when the line is explained whole (a comment line).
  bool checkLine() {
    const std::string_view line = plan_.line;
    const std::size_t comment = commentStart(line);
    if (comment != std::string_view::npos && trimBlanks(line.substr(0, comment)).empty()) {
      Diagnostic& d = warn("comment", Span{0, line.size()},
                           quoted(line) + " is read as a rule: relrule has no comments, so it " +
                               (plan_.derives() ? "derives rows into " : "creates ") +
                               "a relation named " + quoted(plan_.head));
      d.help("delete the line; a rule line is always read as a rule");
      replace(Span{0, line.size()});
      return true;
    }
    if (comment != std::string_view::npos && plan_.text.hasBody &&
        comment > plan_.text.bodyOffset) {
      // The blanks in front of a trailing comment go with it.
      std::size_t from = comment;
      while (from > plan_.text.bodyOffset && isBlank(line[from - 1])) --from;
      // In "h(x)<-a(x) % note" the marker is at 11 and the blank before it at 10, so the span is
      // {10, 7} and the fix leaves "h(x)<-a(x)".
      const Span span{from, line.size() - from};
      Diagnostic& d = warn(
          "comment", span,
          quoted(trimBlanks(text(span))) + " is read as part of the rule: relrule has no comments");
      d.fix(line, span, "", "remove it: ", Span{0, line.size()});
      // A comment that makes up ignored items of its own changes nothing.
      d.noEffect = std::all_of(plan_.items.begin(), plan_.items.end(), [&](const BodyItem& item) {
        return item.span.begin + item.span.size <= from ||
               (item.span.begin >= from && item.kind == ItemKind::kIgnored);
      });
      // What the general checks say about the items it makes up, and what
      // it does to the item it ends: blanks, a number or a quote cut short.
      for (const BodyItem& item : plan_.items) {
        // Items wholly inside the comment lose all general findings. The item that the comment
        // cuts into loses only the four named below, since others may be about its own text.
        if (item.span.begin >= from) {
          replace(item.span);
        } else if (item.span.begin + item.span.size > from) {
          for (const char* name :
               {"blank-in-item", "non-numeric-operand", "unclosed-quote", "no-operator"})
            replace(item.span, name);
        }
      }
    }
    checkArrow();
    checkFinalPeriod();
    checkAnd();
    return false;
  }

  // Applies only to lines without '<-', so a ':-' in a rule that has a body is left alone.
  void checkArrow() {
    if (plan_.text.hasBody) return;
    const std::size_t arrow = plan_.line.find(":-");
    if (arrow == std::string_view::npos) return;
    // The blanks around it go too: relrule trims nothing.
    std::size_t from = arrow, to = arrow + 2;
    while (from > 0 && isBlank(plan_.line[from - 1])) --from;
    while (to < plan_.line.size() && isBlank(plan_.line[to])) ++to;
    // For "h(x) :- a(x)" the caret marks the two bytes at 5, while the fix covers {4, 4}, blanks
    // included, and gives "h(x)<-a(x)".
    warn("prolog-arrow", Span{arrow, 2},
         "':-' is not relrule's arrow: the line has no '<-', so it is a rule without a body that "
         "derives no rows")
        .fix(plan_.line, Span{from, to - from}, "<-",
             "write the arrow as '<-': ", Span{0, plan_.line.size()});
    // That the rule derives nothing follows from the wrong arrow, and the warning above has said
    // so.
    replace(Span{0, plan_.line.size()}, "derives-nothing");
  }

  void checkFinalPeriod() {
    const std::string_view line = plan_.line;
    // The two empty tests must come before line.back() and items.back(), which need an element to
    // give.
    if (!plan_.text.hasBody || line.empty() || line.back() != '.' || plan_.items.empty()) return;
    const BodyItem& last = plan_.items.back();
    // A "." inside a quoted constant at the end is no period.
    const std::string_view t = text(last.span);
    // An odd count means that a quote is still open at the line's end, as in "x='a.", so the '.'
    // belongs to the constant.
    if (std::count(t.begin(), t.end(), '\'') % 2 != 0) return;
    const Span dot{line.size() - 1, 1};
    Diagnostic& d = warn(
        "final-period", dot,
        "the '.' that ends a rule in Datalog or Prolog is part of the item " + quoted(t) + " here");
    d.fix(line, dot, "", "remove the '.': ", Span{0, line.size()});
    // Standing alone behind a ")", it is an ignored item.
    d.noEffect = t == ".";
    if (t == ".") {
      replace(last.span);
    } else {
      // In "x=5." the period spoils the number, and in "x='a'." it stands behind the closing
      // quote. Both general findings would only describe the period again; others about the item
      // are kept.
      replace(last.span, "non-numeric-operand");
      replace(last.span, "unclosed-quote");
    }
  }

  // Looks for AND or and, in one case throughout, with blanks on both sides and outside quotes.
  // The blank behind is needed, or "android" would match; the scan starts at the body, so the head
  // is never searched.
  void checkAnd() {
    const std::string_view line = plan_.line;
    bool inQuotes = false;
    for (std::size_t i = plan_.text.bodyOffset; i < line.size(); ++i) {
      if (line[i] == '\'') inQuotes = !inQuotes;
      if (inQuotes || !isBlank(line[i])) continue;
      std::size_t word = i + 1;
      while (word < line.size() && isBlank(line[word])) ++word;
      const std::string_view rest = line.substr(word);
      std::size_t after = 0;
      if (rest.starts_with("AND") || rest.starts_with("and")) after = word + 3;
      if (after == 0 || after >= line.size() || !isBlank(line[after])) continue;
      std::size_t end = after;
      while (end < line.size() && isBlank(line[end])) ++end;
      // The fix takes the blanks on both sides with the word, since they would otherwise end up in
      // the items: "a(x) and b(x)" becomes "a(x),b(x)".
      const Span span{i, end - i};
      warn("and-keyword", Span{word, 3},
           quoted(line.substr(word, 3)) +
               " is no keyword: relrule joins the items of a body with ',', so it becomes part "
               "of an item")
          .fix(line, span, ",", "write ',' between items: ", Span{0, line.size()});
      // Whatever the general checks say about the items it stands in.
      for (const BodyItem& item : plan_.items)
        if (item.span.begin <= end && i < item.span.begin + item.span.size) replace(item.span);
      i = end;
    }
  }

  // --- the head -------------------------------------------------------------------

  void checkHead() {
    const std::string_view head = plan_.text.head;
    const std::string_view name = headName(head);
    const bool listed = hasColumnList(head);
    // A name made of blanks alone is left out, because trimming it would leave no name to suggest.
    if (trimBlanks(name) != name && !trimBlanks(name).empty()) {
      warn("blank-in-head", Span{0, name.size()},
           "the head's relation name " + quoted(name) + " holds a blank, which is part of it")
          .fix(plan_.line, Span{0, name.size()}, std::string(trimBlanks(name)),
               "remove the blank: ");
      // The column checks below are not reached for such a head; they apply once its name holds no
      // outer blanks.
      return;
    }
    if (plan_.headCreated && listed) {
      const std::size_t open = head.find('(');
      const std::size_t close = head.find(')', open + 1);
      // Without a ")" the list runs to the end of the head.
      const std::string_view list = head.substr(
          open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
      forEachArgument(list, [&](std::string_view column, std::size_t at) {
        if (trimBlanks(column) == column || trimBlanks(column).empty()) return;
        // at counts from the start of the list, so open + 1 turns it into an offset in the line:
        // in "h(x, y)" open is 1 and " y" has at 2, which gives {4, 2}.
        const Span span{open + 1 + at, column.size()};
        warn("blank-in-head", span,
             "head column " + quoted(column) + " holds a blank, which is part of its name")
            .fix(plan_.line, span, std::string(trimBlanks(column)), "remove the blank: ");
        // With its blank the column matches no variable written without one, so the general check
        // would report the same slip as an unbound column.
        replace(span, "unbound-head-column");
      });
    }
    // "h()" says that no columns are meant; a head with no list at all is
    // most often a list left out.
    if (plan_.headCreated && plan_.derives() && !listed) {
      // Gathers each variable once, in the order of first use: "a(x,y),b(y,z)" gives "x,y,z".
      // Constants are passed over, and if no variable is found the help line is left out.
      std::string variables;
      std::unordered_set<std::string> seen;
      for (const AtomPlan& atom : plan_.atoms)
        for (const Argument& a : atom.arguments)
          if (a.kind == Argument::Kind::kVariable && seen.insert(a.value).second)
            variables += (variables.empty() ? "" : ",") + a.value;
      Diagnostic& d = warn("head-without-columns", Span{0, head.size()},
                           "relation " + quoted(plan_.head) +
                               " is created with no columns, so every row it derives is written "
                               "as an empty line");
      if (!variables.empty())
        d.help("list the columns its rows should keep, such as " + plan_.head + "(" + variables +
               "), or write " + plan_.head + "() for a relation meant to have none");
    }
  }

  // --- atoms --------------------------------------------------------------------------

  void checkAtom(const BodyItem& item, const AtomPlan& atom) {
    const std::string_view relation = atom.relation;
    // "not " ends in a blank, so that a relation called "notes" is not taken for a negation. The
    // loop stops at the first prefix that fits, which keeps it to one warning an atom.
    for (std::string_view no : {"not ", "\\+", "!", "~"}) {
      if (!relation.starts_with(no)) continue;
      replace(item.span, "unknown-relation");
      warn("negation", item.span,
           "relrule has no negation: " + quoted(text(item.span)) + " reads a relation named " +
               quoted(relation) + ", which matches no rows, so the rule derives none")
          .help(
              "rules only add rows: there is no way to keep the rows that have no match in "
              "another relation");
      break;
    }
    // Zero for a relation that does not exist, which turns off the rewrites below for all its
    // arguments.
    const std::size_t columns = atom.source != nullptr ? atom.source->getSchema().size() : 0;
    for (std::size_t k = 0; k < atom.arguments.size(); ++k) {
      const Argument& a = atom.arguments[k];
      // The text as it stands in the line is tested, so that its quotes and sign are seen and the
      // rewrite fits the span.
      const std::string_view written = text(a.span);
      if (a.kind != Argument::Kind::kVariable) continue;
      // Where the relation has no column, a constant would test nothing
      // either: no rewrite there.
      const bool rewrite = k < columns;
      if (isDoubleQuoted(written)) {
        Diagnostic& d = warn("double-quote", a.span,
                             quoted(written) +
                                 " is a variable: double quotes make no constant, so it matches "
                                 "every value");
        if (rewrite)
          d.fix(plan_.line, a.span, singleQuoted(written), "quote a constant with ': ", item.span);
        // Done with or without a rewrite: the warning explains the argument in both cases.
        replace(a.span);
      } else if (isSignedNumber(written)) {
        // A constant such as 5 starts with a digit and is no variable, so of the numbers those
        // with a sign get here: -5 is rewritten as '-5'.
        Diagnostic& d = warn("signed-constant", a.span,
                             quoted(written) +
                                 " is a variable, not the number: an unquoted constant starts "
                                 "with a digit, so it matches every value");
        if (rewrite) d.fix(plan_.line, a.span, quoted(written), "quote it: ", item.span);
        replace(a.span);
      }
    }
  }

  // --- conditions and bindings ------------------------------------------------------

  void checkComparison(const BodyItem& item) {
    // Tells the written operators apart, going by the item's text and not by how the plan split
    // it. The order matters: "==" has to be tried before the branches that look for a single '='.
    const std::string_view t = text(item.span);
    const std::size_t quote = t.find('\'');
    const std::size_t op = t.find_first_of("=<>!");
    // An operator behind the first quote is part of a constant, as in "'a=b'", and says nothing
    // about the item.
    if (op == std::string_view::npos || (quote != std::string_view::npos && quote < op)) return;
    const std::string_view left = t.substr(0, op);
    const std::string_view rest = t.substr(op);
    if (rest.starts_with("==")) {
      // Covers the second '=' alone: in an item "x==5" that begins at 8, op is 1 and the span is
      // {10, 1}, so its removal leaves "x=5".
      const Span second{item.span.begin + op + 1, 1};
      const bool condition = item.kind == ItemKind::kCondition;
      // The value comes from the plan and not from the item's text, so the message names what
      // relrule really compares with or binds.
      const std::string& value =
          condition ? plan_.conditions[item.index].operand : plan_.bindings[item.index].value;
      warn("double-equals", item.span,
           quoted(t) +
               (condition ? " tests for the text " : " gives " + quoted(left) + " the text ") +
               quoted(value) + ": relrule's equality is a single '='")
          .fix(plan_.line, second, "", "write a single '=': ");
      replace(item.span);
      return;
    }
    if (rest.starts_with("!=") || rest.starts_with("<>")) {
      // op + 2 skips both characters of the operator, and the quotes of a constant come off so
      // that notEqual can see whether it is a number.
      notEqual(item, t, left, rest.substr(0, 2), unquoted(t.substr(op + 2)));
      return;
    }
    const std::string_view operand = t.substr(op + 1);
    if (rest[0] == '=' && isDoubleQuoted(operand)) {
      warn("double-quote", item.span,
           quoted(t) + " tests for the text " + quoted(operand) +
               " with its double quotes: only ' quotes a constant")
          .fix(plan_.line, Span{item.span.begin + op + 1, operand.size()}, singleQuoted(operand),
               "quote a constant with ': ");
      replace(item.span);
      return;
    }
    // Catches "y=x" where x is a variable of some atom in the body. A quoted operand is clearly
    // meant as text and is let through.
    if (item.kind == ItemKind::kBinding && rest[0] == '=' && quote == std::string_view::npos &&
        atomVariables_.count(std::string(operand)) != 0) {
      warn("binding-to-variable", item.span,
           quoted(t) + " gives " + quoted(left) + " the text " + quoted(operand) +
               " in every row, not the values of the variable " + quoted(operand))
          .help("to take " + std::string(operand) + "'s values, write " + std::string(operand) +
                " in the head where " + std::string(left) + " stands");
      // The binding is often unused just because its writer expected x's values, so that general
      // finding is dropped; others stay.
      replace(item.span, "unused-binding");
    }
  }

  static std::string unquoted(std::string_view v) {
    // The size test keeps a lone quote from being taken for both ends; a value without a pair of
    // outer quotes comes back unchanged.
    if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'')
      return std::string(v.substr(1, v.size() - 2));
    return std::string(v);
  }

  void notEqual(const BodyItem& item, std::string_view t, std::string_view left,
                std::string_view op, const std::string& value) {
    const std::string l(left);
    // For a condition "x<>5" op.substr(1) is ">", so the message reads x < '>5': the '<' is the
    // operator and the rest belongs to the operand.
    const std::string reading =
        item.kind == ItemKind::kBinding
            ? "binds a new variable " + quoted(l + "!") + " and filters nothing"
            : "is read as " + l + " < " + quoted(std::string(op.substr(1)) + value) +
                  ", a comparison with the number that text starts with";
    Diagnostic& d =
        warn("not-equal", item.span,
             quoted(t) + " " + reading + ": relrule has no not-equal (" + std::string(op) + ")");
    // Neither branch offers a fix, because what was meant takes several rules or another relation,
    // not a rewrite within this line. A number can be excluded by testing below and above it; text
    // has no order to test by.
    if (isSignedNumber(value)) {
      d.help("keep the rows below and above " + value +
             " with two rules that write the same head, one testing " + l + "<" + value +
             " and one " + l + ">" + value);
    } else {
      d.help(
          "'=' is the only test on text: list the values you want instead, with one rule "
          "per value (" +
          l + "='…') writing the same head, or a relation of them that the rule joins on " + l);
    }
    // Covers the general findings on either reading, as a condition or as a binding.
    replace(item.span);
  }

  // --- the rule as a whole -------------------------------------------------------------

  void checkAnonymous() {
    // The first '_' is remembered over all atoms, and each later one is measured against it. In
    // "a(_,_),b(_)" the second repeats within its atom and the third joins b to a; a single '_' in
    // a rule gives no warning.
    const Argument* first = nullptr;
    const AtomPlan* firstAtom = nullptr;
    for (const AtomPlan& atom : plan_.atoms) {
      for (const Argument& a : atom.arguments) {
        if (a.kind != Argument::Kind::kVariable || a.value != "_") continue;
        if (first == nullptr) {
          first = &a;
          firstAtom = &atom;
          continue;
        }
        warn("anonymous-variable", a.span,
             "'_' is an ordinary variable in relrule, not a wildcard: this one " +
                 std::string(&atom == firstAtom ? "repeats the first '_' of its atom"
                                                : "joins its atom with the first '_'"))
            .note("the first '_' stands here", first->span)
            .help("give each don't-care argument a name of its own (_1, _2, …)");
        replace(a.span);
      }
    }
  }

  void checkGeneratedNames() {
    // Only a binding brings a made-up column into the rule, so without one there is nothing to
    // clash with.
    if (plan_.bindings.empty()) return;
    for (const AtomPlan& atom : plan_.atoms) {
      // The name can come in two ways: as a variable written in the atom, marked at that argument,
      // or as a column of the relation it reads, which is not in the line and is marked at the
      // whole atom.
      for (const Argument& a : atom.arguments)
        if (a.kind == Argument::Kind::kVariable && isGeneratedColumnName(a.value))
          clash(a.value, a.span);
      if (atom.source == nullptr) continue;
      for (const Column& c : atom.source->getSchema())
        if (isGeneratedColumnName(c.first)) {
          // Finds the item that belongs to this atom by comparing addresses, so atom has to be a
          // reference into plan_.atoms and not a copy.
          for (const BodyItem& item : plan_.items)
            if (item.kind == ItemKind::kAtom && &plan_.atoms[item.index] == &atom)
              clash(c.first, item.span);
        }
    }
  }

  void clash(const std::string& name, Span span) {
    for (const BindingPair& b : plan_.bindings) {
      // A name of the generated form alone is no clash: it must equal the column of a binding in
      // this very rule. The first that matches is reported.
      if (b.column != name) continue;
      warn("generated-name-clash", span,
           quoted(name) + " is also the name relrule gives the column of the binding " +
               quoted(b.variable + "=" + b.value) +
               ", so that binding may take this column's place")
          .help("rename the column or the variable");
      return;
    }
  }

  const RulePlan& plan_;
  std::vector<Diagnostic>& out_;
  std::vector<Replaced>& replaced_;
  std::unordered_set<std::string> atomVariables_;
};

}  // namespace

bool isGeneratedColumnName(std::string_view name) {
  // The size test is needed because all_of gives true for an empty range, and the bare prefix
  // would pass as a generated name.
  if (!name.starts_with(kGeneratedPrefix) || name.size() == kGeneratedPrefix.size()) return false;
  const std::string_view digits = name.substr(kGeneratedPrefix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void checkHabits(const RulePlan& plan, const Catalogue&, std::vector<Diagnostic>& out,
                 std::vector<Replaced>& replaced) {
  HabitChecker(plan, out, replaced).run();
}

std::vector<Diagnostic> checkRuleSection(const RuleList& rules) {
  std::vector<Diagnostic> out;
  // The first of the lines at the section's end that all lack "<-", when it
  // looks like a header and lines follow it: the relations began there.
  std::size_t first = rules.size();
  while (first > 0 && !splitRule(rules[first - 1]).hasBody) --first;
  // At least one line has to follow the header. An empty rule list leaves here too, with first at
  // 0.
  if (first + 1 >= rules.size()) return out;
  const std::string_view line = rules[first];
  const std::size_t open = line.find('(');
  // find has succeeded by the time line.back() is reached, so the line is not empty. "r(a,b)"
  // passes as a header; "(a,b)" has no name in front and does not.
  if (open == std::string_view::npos || open == 0 || line.back() != ')') return out;
  Diagnostic& d = out.emplace_back();
  d.name = "missing-separator";
  d.line = first + 1;
  d.span = Span{0, line.size()};
  d.message = quoted(line) + " and the " + std::to_string(rules.size() - first - 1) +
              " lines behind it are read as rules: no empty line comes before them, so they make "
              "no relation";
  // The empty span at 0 makes this an insertion: applyFixes puts the line feed in front and keeps
  // the whole line, which leaves an empty line before it.
  d.fixes.push_back(Fix{Span{0, 0}, "\n"});
  d.help("put an empty line before it");
  return out;
}

}  // namespace relrule
