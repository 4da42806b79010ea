// Shows a package text (HTML or plain) over a pane of a dialog. The viewer
// has a child window of its own at the pane's place, meant to host the
// system's browser control; where that cannot be used (no control, a
// document that does not load, or a build without it, as now) the plain
// rendering of the text goes into the pane itself.
#pragma once
#include <windows.h>

struct TextViewer {
  HWND Window = nullptr;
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
};
