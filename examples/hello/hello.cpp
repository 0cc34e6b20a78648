// hello.exe: the example product's program. One window with a greeting
// and the brand the installer stamped into it; any key or click closes it.
#include <windows.h>

#include "brand/brand.h"

// The installer writes its brand text over this field (BRAND LIST). Not
// const, so that the compiler keeps the bytes and reads them at run time.
extern "C" {
__attribute__((used)) char helloBrand[kBrandFieldSize] = KESTREL_UNBRANDED_FIELD;
}

namespace {

const char kGreeting[] = "Hello from Kestrel Works!";

LRESULT CALLBACK helloWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            SetBkMode(dc, TRANSPARENT);
            RECT upper = client, lower = client;
            upper.bottom = (client.top + client.bottom) / 2;
            lower.top = upper.bottom;
            DrawTextA(dc, kGreeting, -1, &upper, DT_CENTER | DT_BOTTOM | DT_SINGLELINE);
            if (brandFieldStamped(helloBrand)) {
                char text[kBrandFieldSize];
                brandFieldText(helloBrand, text);
                DrawTextA(dc, text, -1, &lower, DT_CENTER | DT_TOP | DT_SINGLELINE);
            }
            EndPaint(window, &paint);
            return 0;
        }
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
            DestroyWindow(window);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = helloWindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = "KestrelHello";
    if (!RegisterClassA(&windowClass)) return 1;
    HWND window = CreateWindowA("KestrelHello", "Hello", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 360,
                                160, nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    ShowWindow(window, show);
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
