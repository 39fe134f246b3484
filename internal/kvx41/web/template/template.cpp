// Parsing and filling of the page templates.

#include "internal/kvx41/web/template/template.h"

#include <cctype>
#include <vector>

#include "internal/kvx41/web/template/template_internal.h"
#include "pkg/shared/base/format.h"

namespace kvx::web {
namespace {

// One {{...}} of the template text.
struct Action {
  enum class Kind { kField, kIf, kElse, kEnd };
  Kind kind = Kind::kField;
  std::string name;     // kField, kIf
  // Held without quotes and with its escapes resolved, ready to compare with a field's value.
  std::string literal;  // kIf
};

// A piece of the template text: text, or an action with its line number.
struct Item {
  // Tells which member counts: action if true, text if false.
  bool isAction = false;
  std::string text;
  Action action;
  // The line on which the piece begins, counted from 1.
  int line = 0;
};

// Accepts letters, digits and '_' with no digit in front; empty text is refused.
bool isIdent(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (!(std::isalpha(u) != 0 || s[i] == '_' || (i > 0 && std::isdigit(u) != 0))) return false;
  }
  return true;
}

// Splits the inside of an action into words; a double-quoted text is one
// word, kept with its quotes.
Result<std::vector<std::string>> actionWords(std::string_view body) {
  // The words of if eq .Mode "a b" are four: if, eq, .Mode and "a b" with its quotes.
  std::vector<std::string> words;
  size_t i = 0;
  while (i < body.size()) {
    if (tmpl::IsHtmlSpace(body[i])) {
      ++i;
      continue;
    }
    const size_t start = i;
    if (body[i] == '"') {
      ++i;
      while (i < body.size() && body[i] != '"') i += body[i] == '\\' ? 2 : 1;
      // Skipping a backslash pair can step past the end, so the test is >= and also catches text
      // that ends in a backslash.
      if (i >= body.size()) return Fail("unterminated quoted text");
      ++i;
      // Refuses input such as "a"b, which would otherwise be split silently into two words.
      if (i < body.size() && !tmpl::IsHtmlSpace(body[i])) return Fail("text after a quoted text");
    } else {
      while (i < body.size() && !tmpl::IsHtmlSpace(body[i])) ++i;
    }
    words.emplace_back(body.substr(start, i - start));
  }
  return words;
}

// The value of a double-quoted text with the escapes \" \\ \n \t \r.
Result<std::string> unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return Fail("expected a quoted text");
  std::string out;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    if (q[i] != '\\') {
      out.push_back(q[i]);
      continue;
    }
    // The loop condition keeps the character after the backslash inside q, so this step cannot run
    // past the end.
    ++i;
    switch (q[i]) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      default:
        return Fail(Sprintf("unknown escape \\%c in quoted text", q[i]));
    }
  }
  return out;
}

Result<std::string> fieldName(std::string_view word) {
  if (word.size() < 2 || word.front() != '.' || !isIdent(word.substr(1))) {
    return Fail("expected a field such as .Name, got \"" + std::string(word) + "\"");
  }
  return std::string(word.substr(1));
}

// Recognises an action by its number of words and the first of them. A condition has just one
// form, if eq .Name "text"; whatever fits no form is an error, so a misspelt action never reaches
// the page as text.
Result<Action> parseAction(std::string_view body) {
  KVX_ASSIGN_OR_RETURN(std::vector<std::string> w, actionWords(body));
  Action a;
  if (w.size() == 1 && w[0] == "else") {
    a.kind = Action::Kind::kElse;
  } else if (w.size() == 1 && w[0] == "end") {
    a.kind = Action::Kind::kEnd;
  } else if (w.size() == 1 && w[0].starts_with(".")) {
    a.kind = Action::Kind::kField;
    KVX_ASSIGN_OR_RETURN(a.name, fieldName(w[0]));
  } else if (w.size() == 4 && w[0] == "if" && w[1] == "eq") {
    a.kind = Action::Kind::kIf;
    KVX_ASSIGN_OR_RETURN(a.name, fieldName(w[2]));
    KVX_ASSIGN_OR_RETURN(a.literal, unquote(w[3]));
  } else {
    return Fail("unknown action {{" + std::string(body) + "}}");
  }
  return a;
}

// Cuts the template text into text pieces and actions.
Result<std::vector<Item>> lex(std::string_view text, const std::string& name) {
  std::vector<Item> items;
  int line = 1;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    const size_t textEnd = open == std::string_view::npos ? text.size() : open;
    if (textEnd > pos) {
      Item t;
      t.text = std::string(text.substr(pos, textEnd - pos));
      // Stored before the newlines of the piece are counted, so the line is that of its first
      // character.
      t.line = line;
      for (char ch : t.text) line += ch == '\n' ? 1 : 0;
      items.push_back(std::move(t));
    }
    if (open == std::string_view::npos) break;
    // Find the closing braces, skipping quoted text that might hold "}}".
    size_t i = open + 2;
    // In {{if eq .A "}}"}} the first pair of braces is quoted and must not close the action.
    bool quoted = false;
    while (i < text.size()) {
      if (quoted) {
        if (text[i] == '\\') {
          i += 2;
          continue;
        }
        if (text[i] == '"') quoted = false;
      } else if (text[i] == '"') {
        quoted = true;
      } else if (text.substr(i, 2) == "}}") {
        break;
      }
      ++i;
    }
    // Covers a missing "}}", an open quote and a backslash at the very end, where i has jumped
    // past the text.
    if (i >= text.size()) {
      return Fail(Sprintf("template %s:%d: unclosed action", name.c_str(), line),
                  ErrorKind::kInvalidArgument);
    }
    // For "{{.A}}" at the start of the text, open is 0 and i is 4, which gives a body of 4 - 0 - 2
    // = 2 characters, ".A".
    const std::string_view body = text.substr(open + 2, i - open - 2);
    auto action = parseAction(body);
    if (!action) {
      return Fail(
          Sprintf("template %s:%d: %s", name.c_str(), line, action.error().message().c_str()),
          ErrorKind::kInvalidArgument);
    }
    Item a;
    a.isAction = true;
    a.action = std::move(*action);
    a.line = line;
    // Newlines inside an action count as well, or the line numbers of later errors would be too
    // low.
    for (char ch : body) line += ch == '\n' ? 1 : 0;
    items.push_back(std::move(a));
    pos = i + 2;
  }
  return items;
}

// Builds the node tree from the items and works out each substitution's
// escaping from the page context it lands in.
class Parser {
 public:
  Parser(const std::string& name, std::vector<Item> items)
      : name_(name), items_(std::move(items)) {}

  // Works once per Parser, because the items are used up and their text is moved out.
  Result<TemplateNode> Run() {
    TemplateNode root;
    root.kind = TemplateNode::Kind::kList;
    tmpl::Context ctx;
    KVX_ASSIGN_OR_RETURN(const Stop stop, List(ctx, root.children));
    // The outermost list has no {{if}} around it, so an {{else}} or {{end}} that stops it belongs
    // to nothing.
    if (stop != Stop::kEof) return Stray(stop == Stop::kElse ? "{{else}}" : "{{end}}");
    return root;
  }

 private:
  // What ended a list of nodes.
  enum class Stop { kEof, kElse, kEnd };

  // Reports line_, the line of the item read last, which is the stray one itself.
  std::unexpected<Error> Stray(const char* what) const {
    return Fail(Sprintf("template %s:%d: unexpected %s", name_.c_str(), line_, what),
                ErrorKind::kInvalidArgument);
  }
  std::unexpected<Error> At(int line, const Error& e) const {
    return Fail(Sprintf("template %s:%d: %s", name_.c_str(), line, e.message().c_str()),
                ErrorKind::kInvalidArgument);
  }

  // Reads nodes into out until {{else}}, {{end}} or the end of the items,
  // and says which of them stopped it.
  Result<Stop> List(tmpl::Context& ctx, std::vector<TemplateNode>& out) {
    // next_ is shared by the nested calls, so the outer list goes on right behind the {{end}} that
    // stopped the inner one.
    while (next_ < items_.size()) {
      Item& item = items_[next_++];
      line_ = item.line;
      if (!item.isAction) {
        // The context has to read the text before it is moved into the node below.
        tmpl::Feed(ctx, item.text);
        TemplateNode n;
        n.kind = TemplateNode::Kind::kText;
        n.text = std::move(item.text);
        out.push_back(std::move(n));
        continue;
      }
      switch (item.action.kind) {
        case Action::Kind::kElse:
          return Stop::kElse;
        case Action::Kind::kEnd:
          return Stop::kEnd;
        case Action::Kind::kField: {
          // Chosen once at parse time and stored in the node. The call also advances ctx past the
          // value, so fields must be handled in page order.
          auto esc = tmpl::EscapingFor(ctx);
          if (!esc) return At(item.line, esc.error());
          TemplateNode n;
          n.kind = TemplateNode::Kind::kField;
          n.text = item.action.name;
          n.escaping = *esc;
          out.push_back(std::move(n));
          break;
        }
        case Action::Kind::kIf: {
          // Kept aside because line_ moves on while the branches are read.
          const int ifLine = item.line;
          TemplateNode n;
          n.kind = TemplateNode::Kind::kIf;
          n.text = item.action.name;
          n.literal = item.action.literal;
          // Both branches start from the same context. Without an {{else}} the second copy stays
          // as it was, so the {{if}} must then end in a place that joins with having written
          // nothing.
          tmpl::Context thenCtx = ctx;
          KVX_ASSIGN_OR_RETURN(Stop stop, List(thenCtx, n.children));
          tmpl::Context elseCtx = ctx;
          if (stop == Stop::kElse) {
            KVX_ASSIGN_OR_RETURN(stop, List(elseCtx, n.otherwise));
            // The second list may end only with {{end}}; another {{else}} is refused.
            if (stop == Stop::kElse) return Stray("{{else}}");
          }
          if (stop != Stop::kEnd) {
            return Fail(Sprintf("template %s:%d: {{if}} without {{end}}", name_.c_str(), ifLine),
                        ErrorKind::kInvalidArgument);
          }
          // Parsing goes on from one merged context, because the escaping of later fields is fixed
          // here and must suit whichever branch is taken.
          if (auto st = tmpl::Join(thenCtx, elseCtx); !st) return At(ifLine, st.error());
          ctx = std::move(thenCtx);
          out.push_back(std::move(n));
          break;
        }
      }
    }
    return Stop::kEof;
  }

  // A reference, so the string must outlive the Parser and keep its value while Run works.
  const std::string& name_;
  std::vector<Item> items_;
  size_t next_ = 0;
  int line_ = 0;
};

// A name missing from values reads as empty text and is no error. The reference points into values
// or to the static string, so it must not be used after values is gone.
const std::string& lookup(const TemplateValues& values, const std::string& name) {
  static const std::string kEmpty;
  const auto it = values.find(name);
  return it == values.end() ? kEmpty : it->second;
}

void execute(const std::vector<TemplateNode>& nodes, const TemplateValues& values,
             std::string& out) {
  for (const TemplateNode& n : nodes) {
    switch (n.kind) {
      case TemplateNode::Kind::kText:
        out += n.text;
        break;
      case TemplateNode::Kind::kField:
        out += tmpl::Escape(n.escaping, lookup(values, n.text));
        break;
      case TemplateNode::Kind::kIf:
        // Compares the raw value, before any escaping, exactly and with regard to case.
        execute(lookup(values, n.text) == n.literal ? n.children : n.otherwise, values, out);
        break;
      case TemplateNode::Kind::kList:
        execute(n.children, values, out);
        break;
    }
  }
}

}  // namespace

Result<Template> Template::Parse(std::string_view name, std::string_view text) {
  std::string n(name);
  KVX_ASSIGN_OR_RETURN(std::vector<Item> items, lex(text, n));
  Parser parser(n, std::move(items));
  KVX_ASSIGN_OR_RETURN(TemplateNode root, parser.Run());
  // n is moved only now, after Run, because the parser refers to it. The finished tree is const,
  // so filling a template cannot change it.
  return Template(std::move(n), std::make_shared<const TemplateNode>(std::move(root)));
}

// Cannot report an error: syntax and places were settled by Parse, and a value that a filter
// rejects is replaced by a fixed text.
std::string Template::Execute(const TemplateValues& values) const {
  std::string out;
  execute(root_->children, values, out);
  return out;
}

}  // namespace kvx::web
