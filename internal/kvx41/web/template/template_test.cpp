/*
 * Runs page text through the template engine and compares the outcome with what is expected: the
 * filled page where Parse accepts the text, a failed Result where it refuses. Most tests are a
 * table of rows walked by one loop, with accepted rows going through a shared helper that parses
 * and executes. Because the place of a substitution is worked out during parsing, refusals are
 * checked without supplying values. Expected pages are written out in full, so a change in how a
 * character is escaped shows up even when the new form would mean the same to a browser.
 */
#include "internal/kvx41/web/template/template.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/kvx41/web/template/template_internal.h"

namespace kvx::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A parse failure is recorded as a non-fatal failure carrying the parser's message, then a marker
// is returned that matches no expected page. The caller's loop thus goes on to its next row, and
// Execute is never reached through a Result that holds no value.
std::string render(std::string_view text, const TemplateValues& values) {
  auto t = Template::Parse("t", text);
  EXPECT_TRUE(t.has_value()) << text << ": " << (t ? "" : t.error().message());
  if (!t) return "<parse error>";
  return t->Execute(values);
}

TEST(TemplateLanguage, FieldsAndConditionals) {
  struct Case {
    const char* text;
    TemplateValues values;
    const char* want;
  };
  const Case cases[] = {
      {"<p>{{.Code}}</p>", {{"Code", "ab12"}}, "<p>ab12</p>"},
      {"<p>{{ .Code }}|{{\t.Code\n}}</p>", {{"Code", "x"}}, "<p>x|x</p>"},
      {"<p>[{{.Missing}}]</p>", {}, "<p>[]</p>"},
      {"{{if eq .Type \"server\"}}S{{else}}U{{end}}", {{"Type", "server"}}, "S"},
      {"{{if eq .Type \"server\"}}S{{else}}U{{end}}", {{"Type", "Server"}}, "U"},
      {"{{if eq .Type \"server\"}}S{{end}}.", {{"Type", "user"}}, "."},
      {"{{ if eq .T \"\" }}empty{{ else }}{{.T}}{{ end }}", {}, "empty"},
      {"{{if eq .A \"1\"}}a{{if eq .B \"2\"}}b{{else}}c{{end}}{{else}}d{{end}}",
       {{"A", "1"}, {"B", "3"}},
       "ac"},
      {"{{if eq .Q \"say \\\"}}\\\" \\\\\"}}yes{{end}}", {{"Q", "say \"}}\" \\"}}, "yes"},
      {"plain }} text", {}, "plain }} text"},
  };
  // The page text itself labels a failing row, since these rows carry no separate description.
  for (const Case& c : cases) {
    EXPECT_EQ(render(c.text, c.values), c.want) << c.text;
  }
}

// Rejection has to come from Parse, before any values exist. The rows cover malformed names,
// unknown actions, wrong arguments to "if eq", and conditionals whose else or end is missing,
// stray or doubled.
TEST(TemplateLanguage, RejectsUnknownConstructsAndBadStructure) {
  const char* bad[] = {
      "{{.}}",                             // no name
      "{{.a.b}}",                          // chained fields
      "{{Name}}",                          // missing dot
      "{{range .X}}x{{end}}",              // other actions
      "{{if .X}}x{{end}}",                 // only "if eq" is known
      "{{if eq .X y}}x{{end}}",            // unquoted comparison text
      "{{if eq .X \"y\" \"z\"}}x{{end}}",  // extra argument
      "{{/* comment */}}",
      "{{.X | html}}",
      "{{.X",                    // unclosed action
      "{{if eq .X \"y\"}}open",  // if without end
      "{{else}}",                // stray else
      "x{{end}}",                // stray end
      "{{if eq .X \"y\"}}a{{else}}b{{else}}c{{end}}",
      "{{if eq .X \"\\q\"}}x{{end}}",  // unknown escape
  };
  for (const char* text : bad) {
    auto t = Template::Parse("bad", text);
    EXPECT_FALSE(t.has_value()) << text;
    // The error may be read only when there is no value, so a text that is wrongly accepted fails
    // the check above and skips this one.
    if (!t) {
      EXPECT_EQ(t.error().kind(), ErrorKind::kInvalidArgument) << text;
    }
  }
}

TEST(TemplateLanguage, ErrorNamesTemplateAndLine) {
  auto t = Template::Parse("verify", "<p>\n</p>\n<p>{{range .X}}</p>");
  ASSERT_FALSE(t.has_value());
  EXPECT_THAT(t.error().message(), HasSubstr("verify:3"));
}

// Each substitution is escaped for the place it lands in; hostile values
// stay inert in every place.
TEST(TemplateEscaping, EachContext) {
  struct Case {
    const char* where;
    const char* text;
    const char* value;
    const char* want;
  };
  const Case cases[] = {
      {"HTML text", "<p>{{.V}}</p>", "<script>alert('x')</script> & \"q\"",
       "<p>&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &#34;q&#34;</p>"},
      {"title", "<title>{{.V}}</title>", "</title><b>", "<title>&lt;/title&gt;&lt;b&gt;</title>"},
      {"double-quoted attribute", "<p title=\"{{.V}}\">", "\" onmouseover=\"x",
       "<p title=\"&#34; onmouseover=&#34;x\">"},
      {"single-quoted attribute", "<p title='{{.V}}'>", "' onmouseover='x",
       "<p title='&#39; onmouseover=&#39;x'>"},
      {"unquoted attribute", "<p title={{.V}}>", "a b onclick=x",
       "<p title=a&#32;b&#32;onclick&#61;x>"},
      {"unquoted attribute, empty", "<p title={{.V}} id=x>", "", "<p title=unsafe id=x>"},
      {"script code", "<script>var v = {{.V}};</script>", "</script><script>alert(1)</script>",
       "<script>var v = "
       "\"\\u003c\\u002fscript\\u003e\\u003cscript\\u003ealert(1)\\u003c\\u002fscript\\u003e\";</"
       "script>"},
      {"script double-quoted string", "<script>var v = \"{{.V}}\";</script>",
       "\"; alert(1); \"\\\n",
       "<script>var v = \"\\u0022; alert(1); \\u0022\\u005c\\u000a\";</script>"},
      {"script single-quoted string", "<script>var v = '{{.V}}';</script>", "'`\r\xE2\x80\xA8",
       "<script>var v = '\\u0027\\u0060\\u000d\\u2028';</script>"},
      {"event handler", "<button onclick=\"go({{.V}})\">", "\");alert(1);(\"",
       "<button onclick=\"go(&#34;\\u0022);alert(1);(\\u0022&#34;)\">"},
      {"event handler string", "<button onclick=\"go('{{.V}}')\">", "');alert(1);('",
       "<button onclick=\"go('\\u0027);alert(1);(\\u0027')\">"},
      {"link", "<a href=\"{{.V}}\">", "javascript:alert(1)", "<a href=\"#unsafe\">"},
      {"link, hidden scheme", "<a href=\"{{.V}}\">", " JavaScript:alert(1)",
       "<a href=\"#unsafe\">"},
      {"link, data scheme", "<img src=\"{{.V}}\">", "data:text/html,<b>", "<img src=\"#unsafe\">"},
      {"link, web address", "<a href=\"{{.V}}\">", "https://x.test/a b?c=\"d\"&e='f'",
       "<a href=\"https://x.test/a%20b?c=%22d%22&amp;e=%27f%27\">"},
      {"link, relative path", "<script src=\"{{.V}}\"></script>", "/static/kvx.js",
       "<script src=\"/static/kvx.js\"></script>"},
      {"link query", "<a href=\"/register?code={{.V}}&x=1\">", "a&b=c d/e",
       "<a href=\"/register?code=a%26b%3Dc%20d%2Fe&x=1\">"},
      {"style element", "<style>p { color: {{.V}}; }</style>", "red;} body{background:url(x)",
       "<style>p { color: unsafe; }</style>"},
      {"style element, plain value", "<style>p { color: {{.V}}; }</style>", "#cfc205",
       "<style>p { color: #cfc205; }</style>"},
      {"style attribute", "<p style=\"width: {{.V}}\">", "expression(alert(1))",
       "<p style=\"width: unsafe\">"},
      {"text after a script", "<script>var a = 1 < 2;</script><p>{{.V}}</p>", "<b>",
       "<script>var a = 1 < 2;</script><p>&lt;b&gt;</p>"},
      {"script after a string holding an end tag of another element",
       "<script>var s = \"</p>\"; var v = {{.V}};</script>", "x",
       "<script>var s = \"</p>\"; var v = \"x\";</script>"},
      {"script after a regular expression with a quote",
       "<script>var r = /\"[/']/; var v = \"{{.V}}\";</script>", "\"",
       "<script>var r = /\"[/']/; var v = \"\\u0022\";</script>"},
      {"script after a division", "<script>var x = a / b; var v = '{{.V}}';</script>", "'",
       "<script>var x = a / b; var v = '\\u0027';</script>"},
      {"script after a comment with a quote", "<script>// it's\nvar v = {{.V}};</script>", "'",
       "<script>// it's\nvar v = \"\\u0027\";</script>"},
      {"script after a comparison", "<script>if (n<{{.V}}) {}</script>", "/script>",
       "<script>if (n<\"\\u002fscript\\u003e\") {}</script>"},
      {"conditional attribute", "<input {{if eq .C \"\"}}checked{{end}} value=\"{{.V}}\">", "\"",
       "<input checked value=\"&#34;\">"},
  };
  for (const Case& c : cases) {
    // Only V is supplied, so .C in the conditional attribute row counts as empty and "checked" is
    // written.
    EXPECT_EQ(render(c.text, {{"V", c.value}}), c.want) << c.where;
  }
}

// A value in script code always becomes one JavaScript (and JSON) string
// with the same content, and never carries a character that could end the
// script element or the string.
TEST(TemplateEscaping, ScriptValuesRoundTrip) {
  const std::string values[] = {
      "",
      "plain",
      "</script><script>alert(1)</script>",
      "\"'`\\",
      "a\nb\rc\td\x01\x7f",
      "line\xE2\x80\xA8sep\xE2\x80\xA9",
      "<!-- -->",
      "caf\xC3\xA9 \xF0\x9F\x94\x90",
      "${x}",
  };
  // Parsed once and executed for every value, since the escaping is fixed by the page text and not
  // by the value.
  auto t = Template::Parse("t", "<script>var v = {{.V}};</script>");
  ASSERT_TRUE(t.has_value());
  for (const std::string& v : values) {
    const std::string out = t->Execute({{"V", v}});
    const std::string prefix = "<script>var v = ";
    const std::string suffix = ";</script>";
    // The fixed text on both sides is confirmed first, so that the slice taken below is exactly
    // what replaced the substitution.
    ASSERT_EQ(out.substr(0, prefix.size()), prefix);
    ASSERT_EQ(out.substr(out.size() - suffix.size()), suffix);
    const std::string literal =
        out.substr(prefix.size(), out.size() - prefix.size() - suffix.size());
    EXPECT_THAT(literal, Not(HasSubstr("<"))) << v;
    EXPECT_EQ(nlohmann::json::parse(literal).get<std::string>(), v) << literal;
  }
  // Invalid UTF-8 becomes U+FFFD instead of passing through.
  EXPECT_EQ(t->Execute({{"V", "a\xFF"}}), "<script>var v = \"a\\ufffd\";</script>");
}

TEST(TemplateEscaping, RefusesPlacesNoEscapingMakesSafe) {
  struct Case {
    const char* where;
    const char* text;
  };
  const Case cases[] = {
      {"tag name", "<{{.V}}>"},
      {"after a lone <", "<p>a <{{.V}}</p>"},
      {"end tag name", "</{{.V}}>"},
      {"attribute name", "<p {{.V}}=1>"},
      {"attribute name part", "<p data-{{.V}}=1>"},
      {"HTML comment", "<!-- {{.V}} -->"},
      {"doctype", "<!DOCTYPE {{.V}}>"},
      {"template literal", "<script>var s = `{{.V}}`;</script>"},
      {"line comment", "<script>// {{.V}}\n</script>"},
      {"block comment", "<script>/* {{.V}} */</script>"},
      {"regular expression", "<script>var r = /{{.V}}/;</script>"},
      {"after a backslash in a string", "<script>var s = \"\\{{.V}}\";</script>"},
      {"unfinished end tag in a script", "<script>var s = \"</scr{{.V}}\";</script>"},
      {"branches ending in different places", "{{if eq .C \"x\"}}<a href=\"{{end}}{{.V}}"},
      {"branches ending inside and outside a string",
       "<script>var s = {{if eq .C \"x\"}}\"{{end}}{{.V}};</script>"},
  };
  for (const Case& c : cases) {
    auto t = Template::Parse("t", c.text);
    EXPECT_FALSE(t.has_value()) << c.where;
  }
}

}  // namespace
}  // namespace kvx::web
