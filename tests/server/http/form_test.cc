/*
 * Tests ParseQuery, which decodes urlencoded text into a Form, and ParseRequestForm, which builds
 * a Form from a Request's body only when its media type is application/x-www-form-urlencoded. The
 * fault cases compare the whole error text, and each case reports only the first fault found.
 */
#include "server/http/form.h"

#include <gtest/gtest.h>

namespace qv::http {
namespace {

TEST(ParseQuery, DecodesPairs) {
  // "+" becomes a space, %2B a plus and %2f a slash. The empty pair between && is skipped, and
  // escapes decode in keys too, so %41 gives A.
  const Form form = ParseQuery("a=1&b=x+y%2B%2f&a=2&empty=&bare&&%41=v").value();
  EXPECT_EQ(form.Get("a"), "1");  // the first value counts
  EXPECT_EQ(form.Get("b"), "x y+/");
  EXPECT_EQ(form.Get("empty"), "");
  // Has is false both for a key with an empty value and for a key without "="; Get answers "" for
  // these and for an absent key.
  EXPECT_FALSE(form.Has("empty"));
  EXPECT_FALSE(form.Has("bare"));
  EXPECT_EQ(form.Get("A"), "v");
  EXPECT_EQ(form.Get("missing"), "");
}

// The last case shows that parsing stops at %g1 before it reaches %zz.
TEST(ParseQuery, ReportsTheFirstFault) {
  const struct {
    std::string text, error;
  } kCases[] = {
      {"a=%zz", R"(invalid URL escape "%zz")"},
      {"a=%4", R"(invalid URL escape "%4")"},
      {"a=1;b=2", "invalid semicolon separator in query"},
      {"%g1=1&b=%zz", R"(invalid URL escape "%g1")"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto form = ParseQuery(c.text);
    ASSERT_FALSE(form.has_value());
    EXPECT_EQ(form.error().text, c.error);
  }
}

TEST(ParseRequestForm, TakesArgumentsFromAnUrlEncodedBodyOnly) {
  Request request;
  request.method = "POST";
  // The u in the target's query is not merged into the form.
  request.target = "/read?u=fromquery";
  request.content_type = "application/x-www-form-urlencoded; charset=utf-8";
  request.body = "f=frombody";
  Form form = ParseRequestForm(request).value();
  EXPECT_EQ(form.Get("f"), "frombody");
  EXPECT_FALSE(form.Has("u"));

  // A multipart or empty content type leaves the body unparsed, yet the result is still a value
  // rather than an error.
  request.content_type = "multipart/form-data; boundary=x";
  EXPECT_FALSE(ParseRequestForm(request).value().Has("f"));
  request.content_type = "";
  EXPECT_FALSE(ParseRequestForm(request).value().Has("f"));
}

// "bad query" shows that the target's query is still validated although its values are never used;
// "too large" fails from the flag alone.
TEST(ParseRequestForm, Faults) {
  const struct {
    std::string name, target, content_type, body;
    bool too_large;
    std::string error;
  } kCases[] = {
      {"bad body", "/read", "application/x-www-form-urlencoded", "u=%", false,
       R"(invalid URL escape "%")"},
      {"bad query", "/read?u=%zz", "application/x-www-form-urlencoded", "u=1", false,
       R"(invalid URL escape "%zz")"},
      {"too large", "/read", "application/x-www-form-urlencoded", "", true, "http: POST too large"},
      {"no media type", "/read", "; charset=utf-8", "", false, "mime: no media type"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The sixth field is the case's too_large flag, which sets the request apart from an ordinary
    // body.
    Request request{"POST",      c.target, c.content_type, {},   c.body,
                    c.too_large, "",       std::nullopt,   false};
    auto form = ParseRequestForm(request);
    ASSERT_FALSE(form.has_value());
    EXPECT_EQ(form.error().text, c.error);
  }
}

}  // namespace
}  // namespace qv::http
