#include "shell/win32/text_viewer.h"

#include <ole2.h>
#include <commctrl.h>

#include <cstring>

#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/core/text_format.h"

namespace {

// The browser control's part of Show: a window of the viewer's class at the
// pane's place hosting "Shell.Explorer", loaded with the document that
// BuildHtmlDocument makes. This build has no browser host yet, so the text
// always takes the plain path (which is what Wine shows anyway).
bool LoadIntoBrowser(TextViewer& viewer, HINSTANCE module, HWND pane) { return false; }

}  // namespace

void TextViewer::Show(HINSTANCE module, HWND pane, const char* text) {
  if (!OleStarted) {
    OleInitialize(nullptr);
    InitCommonControls();
    OleStarted = true;
  }
  Loaded = false;
  Text = text;
  if (pane == nullptr || text == nullptr) return;
  ShowWindow(pane, SW_HIDE);
  Close();
  Loaded = LoadIntoBrowser(*this, module, pane);
  if (Loaded) return;

  // The plain rendering into the pane: the text as HTML first (so that plain
  // and HTML texts are rendered by the same rules), then without its tags.
  Close();
  ShowWindow(pane, SW_SHOW);
  size_t size = HtmlBufferSize(strlen(text));
  char* buffer = static_cast<char*>(Alloc(size));
  if (buffer == nullptr) return;
  CopyTruncated(buffer, text, size);
  if (!IsHtml(buffer)) PlainToHtml(buffer, size);
  char* plain = HtmlToPlain(buffer);
  if (plain != nullptr) {
    SetWindowTextA(pane, plain);
    Free(plain);
  }
  Free(buffer);
}

void TextViewer::Close() {
  if (Window != nullptr) {
    DestroyWindow(Window);
    Window = nullptr;
  }
}

void TextViewer::Destroy() {
  Close();
  if (OleStarted) {
    OleUninitialize();
    OleStarted = false;
  }
}
