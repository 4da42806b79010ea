#include "shell/win32/text_viewer.h"

#include <ole2.h>
#include <commctrl.h>
#include <exdisp.h>
#include <ocidl.h>

#include <cstring>
#include <new>

#include "platform/file_system.h"
#include "platform/memory.h"
#include "platform/strings.h"
#include "shell/core/browser_rules.h"
#include "shell/core/text_format.h"
#include "shell/win32/win_shell.h"

namespace {

const char VIEWER_CLASS[] = "KivHtmlClassName";
// Own device context, double clicks, save bits.
constexpr UINT VIEWER_CLASS_STYLE = CS_OWNDC | CS_DBLCLKS | CS_SAVEBITS;

// Set when the browser once failed to come up with a document in time: it
// would fail the same way for the next text (the licence after the start
// dialog's text), which then goes to the plain rendering at once instead of
// waiting again. Shared by the run's viewers.
constinit bool BrowserGaveUp = false;

// A reference of interface iid from any COM object (null when it has none).
// One function for every interface, rather than a template instance each.
void* AskFor(IUnknown* object, REFIID iid) {
  void* out = nullptr;
  if (object != nullptr) object->QueryInterface(iid, &out);
  return out;
}
template <class T>
T* Ask(IUnknown* object) {
  return static_cast<T*>(AskFor(object, __uuidof(T)));
}

}  // namespace

// The container of the browser control: the client site, the in-place site
// and frame, and an empty automation interface the control may ask for. One
// body serves a method that several interfaces name (QueryInterface,
// GetWindow, ...). Every method the control may call but this host has no
// use for answers E_NOTIMPL or S_OK, as the control expects of a container
// without menus, toolbars or a document of its own.
class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
 public:
  explicit BrowserSite(HWND host) : Host(host) {}

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    void* self = nullptr;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite)
      self = static_cast<IOleClientSite*>(this);
    else if (iid == IID_IOleInPlaceSite)
      self = static_cast<IOleInPlaceSite*>(this);
    else if (iid == IID_IOleInPlaceFrame)
      self = static_cast<IOleInPlaceFrame*>(this);
    else if (iid == IID_IDispatch)
      self = static_cast<IDispatch*>(this);
    *out = self;
    if (self == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++Refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG refs = --Refs;
    if (refs == 0) {
      if (Control != nullptr) Control->Release();
      this->~BrowserSite();
      Free(this);
    }
    return refs;
  }

  // IOleClientSite
  STDMETHODIMP SaveObject() override { return E_NOTIMPL; }
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  STDMETHODIMP ShowObject() override { return S_OK; }
  STDMETHODIMP OnShowWindow(BOOL) override { return S_OK; }
  STDMETHODIMP RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow (of both the in-place site and the frame)
  STDMETHODIMP GetWindow(HWND* window) override {
    *window = Host;
    return IsWindow(Host) ? S_OK : S_FALSE;
  }
  STDMETHODIMP ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  STDMETHODIMP CanInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnInPlaceActivate() override { return S_OK; }
  STDMETHODIMP OnUIActivate() override { return S_OK; }
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip, LPOLEINPLACEFRAMEINFO info) override {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
    *document = nullptr;
    GetClientRect(Host, position);
    *clip = *position;
    // 20 bytes in the 32-bit module.
    info->cb = sizeof(OLEINPLACEFRAMEINFO);
    info->fMDIApp = FALSE;
    info->hwndFrame = Host;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  STDMETHODIMP Scroll(SIZE) override { return E_NOTIMPL; }
  STDMETHODIMP OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP OnInPlaceDeactivate() override { return S_OK; }
  STDMETHODIMP DiscardUndoState() override { return E_NOTIMPL; }
  STDMETHODIMP DeactivateAndUndo() override { return E_NOTIMPL; }
  STDMETHODIMP OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow, IOleInPlaceFrame
  STDMETHODIMP GetBorder(LPRECT) override { return E_NOTIMPL; }
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override { return E_NOTIMPL; }
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveMenus(HMENU) override { return E_NOTIMPL; }
  STDMETHODIMP SetStatusText(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP EnableModeless(BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override { return S_OK; }

  // IDispatch: no properties and no events are taken.
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; i++) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

  // The control named by progId, given this site and initialised empty.
  void CreateControl(const wchar_t* progId) {
    CLSID id;
    if (FAILED(CLSIDFromString(progId, &id))) return;
    CoCreateInstance(id, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                     reinterpret_cast<void**>(&Control));
    if (IOleObject* object = Ask<IOleObject>(Control)) {
      object->SetClientSite(this);
      object->Release();
    }
    if (IPersistStreamInit* persist = Ask<IPersistStreamInit>(Control)) {
      persist->InitNew();
      persist->Release();
    }
  }
  // Runs verbs on the control in turn (the list ends with 0).
  void DoVerbs(const LONG* verbs) {
    IOleObject* object = Ask<IOleObject>(Control);
    if (object == nullptr) return;
    for (; *verbs != 0; verbs++) object->DoVerb(*verbs, nullptr, this, 0, Host, &Rect);
    object->Release();
  }
  void SetRect(LONG width, LONG height) {
    Rect = {0, 0, width, height};
    if (IOleInPlaceObject* place = Ask<IOleInPlaceObject>(Control)) {
      place->SetObjectRects(&Rect, &Rect);
      place->Release();
    }
  }
  void CloseControl() {
    if (IOleObject* object = Ask<IOleObject>(Control)) {
      object->Close(OLECLOSE_NOSAVE);
      object->SetClientSite(nullptr);
      object->Release();
    }
    if (IOleInPlaceObject* place = Ask<IOleInPlaceObject>(Control)) {
      place->UIDeactivate();
      place->InPlaceDeactivate();
      place->Release();
    }
    if (Control != nullptr) Control->Release();
    Control = nullptr;
  }

  IUnknown* Control = nullptr;

 private:
  ~BrowserSite() = default;

  ULONG Refs = 1;
  HWND Host;
  RECT Rect = {};
};

namespace {

// In-place activation and showing, then the user-interface activation.
const LONG START_VERBS[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE, 0};

LRESULT KIV_WINDOW_CALLBACK ViewerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE)
    SetWindowLongPtrA(window, GWLP_USERDATA,
                      LONG_PTR(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
  auto* viewer = reinterpret_cast<TextViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (viewer != nullptr) {
    if (message == WM_CREATE) viewer->StartBrowser(window);
    if (message == WM_SIZE && viewer->Site != nullptr)
      viewer->Site->SetRect(LOWORD(lParam), HIWORD(lParam));
    if (message == WM_DESTROY) viewer->StopBrowser();
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Waits for the browser's document and loads stream into it.
bool LoadDocument(IWebBrowser2* browser, IStream* stream) {
  IDispatch* document = nullptr;
  bool ready = WaitWithin(
      DOCUMENT_WAIT_MS, GetTickCount,
      [&] { return SUCCEEDED(browser->get_Document(&document)) && document != nullptr; },
      [] {
        // One waiting message, or a short sleep until one comes: the
        // browser's own threads need the time more than an idle loop.
        MSG message;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
          TranslateMessage(&message);
          DispatchMessageA(&message);
        } else {
          MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
      });
  if (!ready) {
    BrowserGaveUp = true;
    return false;
  }
  IPersistStreamInit* persist = Ask<IPersistStreamInit>(document);
  document->Release();
  if (persist == nullptr) return false;
  bool loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
  persist->Release();
  return loaded;
}

// The 95 family's build number, for the choice of the document's encoding.
uint32_t BuildNumber() {
  OSVERSIONINFOA version;
  version.dwOSVersionInfoSize = sizeof(version);
  GetVersionExA(&version);
  return version.dwBuildNumber;
}

}  // namespace

void TextViewer::StartBrowser(HWND window) {
  Window = window;
  if (BrowserGaveUp || !BrowserHostUsable(WindowsNtMajor())) return;
  void* memory = Alloc(sizeof(BrowserSite));
  if (memory == nullptr) return;
  Site = new (memory) BrowserSite(window);
  Site->CreateControl(L"Shell.Explorer");
  Site->DoVerbs(START_VERBS);
  Browser = Ask<IWebBrowser2>(Site->Control);
  if (Browser == nullptr) return;
  // Nothing of the document should go to the network.
  Browser->put_Offline(VARIANT_BOOL(1));
  LoadHtml(Text);
}

void TextViewer::LoadHtml(const char* text) {
  if (Browser == nullptr || text == nullptr) return;
  VARIANT empty = {};
  BSTR blank = SysAllocString(L"about:blank");
  Browser->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);

  size_t size = HtmlBufferSize(strlen(text));
  char* block = static_cast<char*>(GlobalAlloc(GPTR, size));
  if (block == nullptr) return;
  int ntMajor = WindowsNtMajor();
  bool utf8 = DocumentInUtf8(ntMajor, ntMajor != 0 ? 0 : BuildNumber());
  size_t charset = BuildHtmlDocument(text, utf8, block, size);
  if (utf8) {
    // ANSI -> UTF-16 -> UTF-8 behind a byte-order mark. A text that does
    // not convert keeps its ANSI bytes, and its declaration is spoilt
    // ("_tf-8") so that the browser reads it in its default code page.
    // The UTF-8 always fits behind the mark: a character of the text
    // becomes at most 6 bytes of the document (a space as "&nbsp;"), or
    // stays one character that UTF-8 writes in at most 3, and the
    // document's own tags stay within the block's 256 spare bytes.
    int length = int(strlen(block)) + 1;
    auto* wide = static_cast<wchar_t*>(Alloc(size_t(length) * sizeof(wchar_t)));
    int units = wide != nullptr ? MultiByteToWideChar(CP_ACP, 0, block, length, wide, length) : 0;
    if (units != 0 &&
        WideCharToMultiByte(CP_UTF8, 0, wide, units, block + 3, int(size - 3), nullptr, nullptr) != 0)
      memcpy(block, "\xEF\xBB\xBF", 3);
    else
      block[charset] = '_';
    Free(wide);
  }
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  // The document ends at its terminator, not with the zeros behind it.
  ULARGE_INTEGER length;
  length.QuadPart = strlen(block);
  stream->SetSize(length);
  Loaded = LoadDocument(Browser, stream);
  stream->Release();
}

void TextViewer::StopBrowser() {
  if (Browser != nullptr) Browser->Release();
  Browser = nullptr;
  if (Site != nullptr) {
    Site->CloseControl();
    Site->Release();
  }
  Site = nullptr;
}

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
  // A second registration fails because the class exists, which is fine.
  WNDCLASSA windowClass = {VIEWER_CLASS_STYLE, ViewerProc, 0, 0, module, nullptr,
                           LoadCursorA(nullptr, IDC_ARROW),
                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), nullptr, VIEWER_CLASS};
  RegisterClassA(&windowClass);
  HWND parent = GetParent(pane);
  RECT area;
  GetWindowRect(pane, &area);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
  Close();
  // Its creation starts the browser and loads the text (StartBrowser).
  HWND window = CreateWindowExA(0, VIEWER_CLASS, nullptr, WS_CHILD, area.left + 1, area.top,
                                area.right - area.left - 2, area.bottom - area.top, parent,
                                nullptr, module, this);
  if (window != nullptr) {
    Window = window;
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
  }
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
