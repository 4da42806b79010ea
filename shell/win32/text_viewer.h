// Shows a package text (HTML or plain) over a pane of a dialog. The viewer
// has a child window of its own at the pane's place hosting the system's
// browser control ("Shell.Explorer") as an embedded OLE object, loaded with
// a document made from the text; where that cannot be used (no control, a
// document that does not come within its time, NT 4 and older) the plain
// rendering of the text goes into the pane itself.
#pragma once
#include <windows.h>

struct IWebBrowser2;
class BrowserSite;

struct TextViewer {
  HWND Window = nullptr;
  // The container of the browser control, while the window exists.
  BrowserSite* Site = nullptr;
  IWebBrowser2* Browser = nullptr;
  // The text being shown (not owned).
  const char* Text = nullptr;
  bool OleStarted = false;
  // The document was loaded into the browser.
  bool Loaded = false;

  void Show(HINSTANCE module, HWND pane, const char* text);
  // Removes the viewer's window (the pane under it stays).
  void Close();
  // Closes the window and ends OLE when this viewer started it.
  void Destroy();

  // The viewer window's creation: the browser control and the document.
  void StartBrowser(HWND window);
  void LoadHtml(const char* text);
  // The viewer window's end: the control, the browser and the site go.
  void StopBrowser();
};
