// The package's texts (default instructions, Text, licence) are a small
// subset of HTML or plain text. These turn one into the other and build the
// document the text viewer loads into the browser control.
#pragma once
#include <cstddef>

// Whether text holds a closing tag: "</" with a '>' 2 to 19 characters after
// the '<'.
bool IsHtml(const char* text);

// The room the conversions below need for a text of length characters.
constexpr size_t HtmlBufferSize(size_t length) { return length * 6 + 256; }

// Plain text as HTML, in place: a style element first, every run of k >= 2
// line breaks (CR LF) as k - 1 "<br>", a space after a space as "&nbsp;",
// everything else as it is. buffer holds capacity bytes (HtmlBufferSize of
// its text is always enough; a smaller one cuts the result).
void PlainToHtml(char* buffer, size_t capacity);

// A plain rendering of text (HTML or not) in a block from Alloc of at most
// its length (the caller Frees it; null when out of memory): tags dropped
// (a '<' before anything but a letter, '/', '!' or '?' is text), "</p>" a
// blank line and "<br>" a line break, lists, their items, divisions, table
// rows and headings on lines of their own (a heading followed by a blank
// line), style elements skipped, no two spaces in a row; in HTML also line
// breaks as spaces (none at the start of a line) and entities dropped.
char* HtmlToPlain(const char* text);

// The document the viewer loads: "<html>", with utf8 the head declaring the
// character set, then text (after its leading spaces, without its own
// "<html>" when it starts with one; else text and "</html>"), and plain text
// converted by PlainToHtml. out holds capacity bytes (HtmlBufferSize of the
// text's length). Returns the offset of the "utf-8" of the declaration (0
// without utf8), which the viewer spoils when the text cannot be converted
// to UTF-8, so that the browser reads its default code page instead.
size_t BuildHtmlDocument(const char* text, bool utf8, char* out, size_t capacity);
