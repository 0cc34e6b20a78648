// The background of the main window: the gradient and the display strings
// painted from the context, and the fonts a script adds for the run.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "installer/script.h"

// ---- Painting ------------------------------------------------------------

// WM_PAINT of the main window: the context's gradient and display strings
// drawn off-screen, the update rectangle copied; with no context the paint
// only validates. Returns 0.
LRESULT paintBackground(HWND window, const InstallContext* context);
// 256 bands from the start to the end colour over the rectangle. Band i
// has each component s*(256-i)/256 + e*i/256 (both rounded down) and runs
// from top + floor(i*h/256) to top + floor((i+1)*h/256). Returns 0.
int paintGradient(HDC dc, const RECT* rect, int startRed, int startGreen, int startBlue,
                  int endRed, int endGreen, int endBlue);
// The colour of band i (0..255) for one component.
int gradientComponent(int start, int end, int band);
// One display string; nothing when the process has limited graphics. Returns 1.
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

// A font file's path: the temporary directory followed by name, at most
// 143 characters. 0, with path empty, when it does not fit.
constexpr int kTemporaryFontPathSize = 144;
int temporaryFontPath(const char* name, char* path, size_t capacity);
// Adds a font file to the system's table; always 1. A refusal shows one
// box, logs, and sets installerProcess.limitedGraphics.
int addTemporaryFont(const char* path);
// Removes the font and deletes its file; 0 when the system refuses the
// removal (the file stays), 1 otherwise.
int removeTemporaryFont(const char* path);
