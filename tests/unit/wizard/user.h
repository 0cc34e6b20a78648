// A user on a second thread of the test program. The test thread runs a
// wizard dialog modally; the user's steps wait for its windows, read them
// and answer them through the UI driver (posted clicks, only on what a
// person could act on). A step that does not find what it expects ends the
// steps with an error; the user then closes whatever the test thread still
// shows (No or OK on boxes, WM_CLOSE on dialogs) until the modal call has
// returned, so that no test hangs on a dialog left open.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class User {
public:
    using Steps = std::function<void(User&)>;

    // Starts the steps at once; the test thread then makes its modal call.
    explicit User(Steps steps);
    ~User();
    User(const User&) = delete;
    User& operator=(const User&) = delete;

    // Called by the test thread after its modal call returned: waits for the
    // steps and returns "" when all of them went as expected, else what went
    // wrong first.
    std::string finish();

    // ---- For the steps ---------------------------------------------------
    // Every wait ends early with an error when the test thread is done.
    static constexpr int kWaitMs = 10000;

    // A visible dialog of this process with that title.
    HWND dialog(const std::string& title, int timeoutMs = kWaitMs);
    // A message box with that caption; returns its text in *text.
    HWND box(const std::string& caption, std::string* text, int timeoutMs = kWaitMs);
    // Presses a button of a top-level window like a user.
    void press(HWND top, int id);
    // Presses the button and waits until the window has gone.
    void pressAndWaitGone(HWND top, int id);
    // Types a text into an edit control.
    void type(HWND top, int id, const std::string& text);
    // Presses a key on the window that has the keyboard focus in top.
    void key(HWND top, WORD virtualKey);
    // Text of a control ("" when it has none).
    std::string text(HWND top, int id);
    // Waits until the window has gone.
    void waitGone(HWND top, int timeoutMs = kWaitMs);
    // Fails the steps with the message (throws out of the step function).
    [[noreturn]] void fail(const std::string& message);
    // Records a failed expectation without ending the steps.
    void check(bool condition, const std::string& message);

private:
    void run(Steps steps);
    void rescue();
    void checkNotDone(const char* what);
    HWND findTop(const std::string& title, bool wantBox);
    HWND waitTop(const std::string& title, bool wantBox, int timeoutMs);

    std::atomic<bool> done_{false};
    std::string error_;
    std::thread thread_;
};

// Runs call on this thread while the user's steps answer it; stores the
// user's verdict in *userError.
template <class Call>
auto withUser(User::Steps steps, std::string* userError, Call call) -> decltype(call()) {
    User user(std::move(steps));
    auto result = call();
    *userError = user.finish();
    return result;
}
