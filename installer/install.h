// Painting of the background, temporary fonts, the progress dialog and the
// COM/OLE set-up.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "installer/script.h"

// ---- Background painting -------------------------------------------------

// WM_PAINT of the main window: gradient and display strings of
// currentContext drawn off-screen, the update rectangle copied. Returns 0.
LRESULT paintBackground(HWND window, WPARAM wParam, LPARAM lParam);
// 256 bands from the start to the end colour over the rectangle. Band i
// has each component s*(256-i)/256 + e*i/256 (both rounded down) and runs
// from top + floor(i*h/256) to top + floor((i+1)*h/256). Returns 0.
int paintGradient(HDC dc, const RECT* rect, int startRed, int startGreen, int startBlue,
                  int endRed, int endGreen, int endBlue);
// The colour of band i (0..255) for one component.
int gradientComponent(int start, int end, int band);
// One display string; nothing when limitedGraphics is set. Returns 1.
int paintDisplayString(HDC dc, const RECT* client, const char* faceName, double widthFraction,
                       double heightFraction, double xFraction, double yFraction, const char* text,
                       COLORREF color, uint32_t flags);
// The font request of a display string on a client area of width x height.
// Height and width are the rounded-down products, held to +-32767.
void fillFontRequest(LOGFONTA* request, int width, int height, const char* faceName,
                     double widthFraction, double heightFraction, uint32_t flags);
// The top left of the text: (x, y) moved by the alignment bits for a text
// of the given extent, each coordinate rounded toward negative infinity.
POINT alignTextOrigin(double x, double y, SIZE extent, uint32_t flags);

// ---- Temporary fonts -----------------------------------------------------

// Set when the system refuses a font; from then on no font is added or
// removed and no display string is painted. Never cleared.
extern bool limitedGraphics;
// A font file's path: the temporary directory followed by name, at most
// 143 characters. 0, with path empty, when it does not fit.
constexpr int kTemporaryFontPathSize = 144;
int temporaryFontPath(const char* name, char* path, size_t capacity);
// Adds a font file to the system's table; always 1. A refusal shows one
// box, logs, and sets limitedGraphics.
int addTemporaryFont(const char* path);
// Removes the font and deletes its file; 0 when the system refuses the
// removal (the file stays), 1 otherwise.
int removeTemporaryFont(const char* path);

// ---- Progress dialog (template 117) -------------------------------------

// The modeless dialog, owned by parent and left hidden; null before it is
// created and after it is destroyed.
extern HWND progressDialog;
int createProgressDialog(HINSTANCE instance, HWND parent);
int destroyProgressDialog();
// true: centre over the parent and show; false: hide (both asynchronous).
int showProgressDialog(bool show);
// Sets the bar to the percentage and lets pending messages through.
int updateProgress(double percent);
// Seam for tests: called with the bar position of every update (also with
// no dialog). Null removes it. Returns the previous observer.
using ProgressObserver = void (*)(int position);
ProgressObserver setProgressObserver(ProgressObserver observer);

// ---- COM and OLE ---------------------------------------------------------

// The program group of CREATE GROUP, relative to the Programs folder;
// initOle empties it.
extern char currentGroup[kTextSize];
// true when COM and OLE are ready; each failure is logged with its code.
bool initOle();
void shutdownOle();
