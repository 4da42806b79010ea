#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/memory.h"
#include "shell/core/text_format.h"

namespace {

const std::string STYLE = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

std::string ToHtml(const std::string& text) {
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  memcpy(buffer.data(), text.c_str(), text.size() + 1);
  PlainToHtml(buffer.data(), buffer.size());
  return buffer.data();
}

std::string ToPlain(const std::string& text) {
  char* plain = HtmlToPlain(text.c_str());
  std::string result = plain;
  EXPECT_LE(result.size(), text.size());
  Free(plain);
  return result;
}

TEST(TextFormat, IsHtml) {
  struct Case {
    const char* Text;
    bool Html;
  } cases[] = {
      {"a</b>c", true},
      {"a<b>c", false},
      {"</>", true},  // the '>' may follow the '/' at once
      {"</x>", true},
      {"</23456789012345678>", true},   // '>' 19 after '<'
      {"</234567890123456789>", false}, // 20 after
      {"</ab", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHtml(c.Text), c.Html) << c.Text;
}

TEST(TextFormat, PlainToHtml) {
  struct Case {
    const char* Plain;
    const char* Html;  // after the style element
  } cases[] = {
      {"Line 1\r\n\r\nLine 2", "Line 1<br>Line 2"},
      {"a\r\nb", "a\r\nb"},
      {"a\r\n\r\n\r\n\r\nb", "a<br><br><br>b"},
      {"a  b", "a &nbsp;b"},
      {"   ", " &nbsp;&nbsp;"},
      {"end\r\n\r\n", "end<br>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ToHtml(c.Plain), STYLE + c.Html) << c.Plain;

  // The worst case, every character a second space, fits the room given.
  std::string spaces(1000, ' ');
  EXPECT_EQ(ToHtml(spaces).size(), STYLE.size() + 1 + 999 * 6);
  // A smaller buffer cuts the result, terminated.
  char small[16] = "a  b";
  PlainToHtml(small, sizeof(small));
  EXPECT_EQ(std::string(small), STYLE.substr(0, 15));
}

TEST(TextFormat, HtmlToPlain) {
  struct Case {
    const char* Text;
    const char* Plain;
  } cases[] = {
      {"<p>One</p>Two<br>Three", "One\r\n\r\nTwo\r\nThree"},
      {"<b>Fish &amp; chips</b>", "Fish chips"},
      {"Fish &amp; chips", "Fish &amp; chips"},
      {"<P>a</P><BR>b", "a\r\n\r\n\r\nb"},
      {"<style>x{}</style>Hi</b>", "Hi"},
      {"<style>never closed", ""},
      {"line\r\none</b>", "line one"},
      {"\r\nlead  two</b>", "lead two"},
      {"a\r\n  b", "a\r\n b"},
      {"unclosed <tag", "unclosed "},
      {"&;x</b>", "x"},
      {"&12345678901234567890;x</b>", "&12345678901234567890;x"},
      // A '<' that opens no tag is text, in plain text and in HTML.
      {"a < b and c > d", "a < b and c > d"},
      {"1 <2 and 3<= 4</b>", "1 <2 and 3<= 4"},
      // Blocks on lines of their own, a heading with a blank line after it.
      {"<h3>Title</h3>Text</b>", "Title\r\n\r\nText"},
      {"<ul><li>One</li><li>Two</li></ul>After", "One\r\nTwo\r\nAfter"},
      {"x<div>y</div>z", "x\r\ny\r\nz"},
      // A block that already starts a line adds no break: the default
      // instructions keep their spacing.
      {"<ul><li>Press.</li><br><br><li>Use</li></ul>", "Press.\r\n\r\nUse\r\n"},
      // A source line break at the start of a rendered line is dropped.
      {"<p>One</p>\r\nTwo</b>", "One\r\n\r\nTwo"},
      {"<h1>A</h1>\r\n<p>B</p>", "A\r\n\r\nB\r\n\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPlain(c.Text), c.Plain) << c.Text;
}

TEST(TextFormat, HtmlDocument) {
  const std::string head =
      "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
  struct Case {
    const char* Text;
    bool Utf8;
    std::string Document;
  } cases[] = {
      {"  <HTML><body>Hi</body></html>", true, "<html>" + head + "<body>Hi</body></html>"},
      {"<b>x</b>", true, "<html>" + head + "<b>x</b></html>"},
      {"<b>x</b>", false, "<html><b>x</b></html>"},
      {"a  b", false, STYLE + "<html>a &nbsp;b</html>"},
      {"plain", true, STYLE + "<html>" + head + "plain</html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    std::vector<char> out(HtmlBufferSize(strlen(c.Text)));
    size_t charset = BuildHtmlDocument(c.Text, c.Utf8, out.data(), out.size());
    EXPECT_EQ(std::string(out.data()), c.Document);
    if (c.Utf8) {
      EXPECT_EQ(std::string(out.data() + charset, 5), "utf-8");
    }
  }
  // The worst plain text still fits its buffer whole.
  std::string spaces(500, ' ');
  std::vector<char> out(HtmlBufferSize(spaces.size()));
  BuildHtmlDocument(spaces.c_str(), true, out.data(), out.size());
  EXPECT_EQ(std::string(out.data()).substr(strlen(out.data()) - 7), "</html>");
}

}  // namespace
