// uidriver.exe: the UI driver for shell scripts. Run it with plain `wine`
// under the same wineserver (the same WINEPREFIX) as the program it drives.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace {

// Carries out one UI command per process: main takes the command word, parse fills a single
// Options from the remaining arguments, and the branch for that command calls the driver library.
// Results go to stdout and problems to stderr, so a script can capture the one without the other.
// Scripts branch on the exit codes promised at the end of this text, so it has to stay in step
// with the returns in usage, run and main.
const char kUsage[] =
    "usage: uidriver COMMAND [OPTIONS]\n"
    "Windows are chosen with --title T, --class C and --text X (a message box's text);\n"
    "each given part must match exactly. Times are in milliseconds unless told.\n"
    "  list [--all]              top-level windows (visible ones unless --all)\n"
    "  wait [--timeout MS]       wait for the window; print its handle\n"
    "  gone [--timeout MS]       wait until the window is gone or hidden\n"
    "  texts [--timeout MS]      the window's title, message and controls\n"
    "  press --button B [--timeout MS]   press B (OK, Cancel, Yes, No or an id) like a user\n"
    "  answer --title T [--text X] --button B [--timeout MS]   answer a message box\n"
    "  set --id N --value V [--timeout MS]   set an edit control's text\n"
    "  close [--timeout MS]      post WM_CLOSE to the window\n"
    "  screenshot FILE [--settled]   the screen as PNG (or BMP when FILE ends .bmp)\n"
    "  pixel X Y                 the screen's colour at X,Y as r,g,b\n"
    "  run [--steps FILE]... [--step 'CLASS|TITLE|TEXT|SHOT|ACTIONS']... [--rules]\n"
    "      [--shots DIR] [--timeout S] [--exit-timeout S] [--unexpected MS]\n"
    "      [--workdir DIR] [--failure-shot FILE] -- PROGRAM [ARGS...]\n"
    "                            start PROGRAM and answer it step by step (in order;\n"
    "                            with --rules: whichever window comes, as often as it comes)\n"
    "Exit code: 0 done, 1 failed, 2 usage; run: the program's exit code when every\n"
    "step was done and the program ended by itself, otherwise 101.\n";

// One set of options serves every command. parse does not check that an option belongs to the
// command given, so each command tests for itself what it cannot do without.
struct Options {
    driver::WindowQuery query;
    int timeoutMs = 10000;
    std::string button, value;
    // -1 means that --id was not given. number refuses negative input, so the command line cannot
    // produce this value, and 0 stays usable as an id.
    int id = -1;
    bool all = false, settled = false, rules = false;
    std::vector<std::string> positional;
    std::vector<std::string> stepFiles, steps;
    std::string shots, workdir, failureShot;
    // The names carry the units: the two run limits are in seconds and run multiplies them by
    // 1000, while unexpectedMs is passed on as it is.
    int runTimeoutS = 60, exitTimeoutS = 15, unexpectedMs = 2000;
    std::vector<std::string> program;
};

// Returns the usage exit code so that callers can write "return usage(...)". A null problem prints
// the help text alone.
int usage(const char* problem) {
    if (problem) fprintf(stderr, "uidriver: %s\n", problem);
    fputs(kUsage, stderr);
    return 2;
}

// Starts at 2 because argv[0] is the program and argv[1] the command. Parsing stops at the first
// problem with error set; o may then be partly filled and must not be used.
bool parse(int argc, char** argv, Options& o, std::string& error) {
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = a + " needs a value";
                return false;
            }
            // Advances the loop's own index, so the value is not read again as an option. Whatever
            // comes next is taken, so a value may itself begin with dashes.
            out = argv[++i];
            return true;
        };
        auto number = [&](int& out) {
            std::string v;
            if (!value(v)) return false;
            char* end = nullptr;
            long n = strtol(v.c_str(), &end, 10);
            // The whole word has to be a number: "250" passes, "12x" stops at the x and fails.
            // strtol clamps a number too large for a long, so that also lands above the limit and
            // is refused.
            if (v.empty() || *end || n < 0 || n > 100000000) {
                error = a + " needs a number, not '" + v + "'";
                return false;
            }
            out = int(n);
            return true;
        };
        bool ok = true;
        if (a == "--") {
            // Everything after "--" belongs to the driven program, even words that look like
            // options here. The inner loop runs i up to argc, which ends the outer loop too.
            for (++i; i < argc; ++i) o.program.push_back(argv[i]);
        } else if (a == "--title") ok = value(o.query.title);
        else if (a == "--class") ok = value(o.query.className);
        else if (a == "--text") ok = value(o.query.text);
        else if (a == "--timeout") {
            ok = number(o.timeoutMs);
            // The same number is stored twice because the unit depends on the command, which parse
            // does not know: "--timeout 30" means 30 seconds to run and 30 milliseconds to the
            // other commands that wait.
            o.runTimeoutS = o.timeoutMs;
        } else if (a == "--button") ok = value(o.button);
        else if (a == "--value") ok = value(o.value);
        else if (a == "--id") ok = number(o.id);
        else if (a == "--all") o.all = true;
        else if (a == "--settled") o.settled = true;
        else if (a == "--rules") o.rules = true;
        else if (a == "--steps") {
            std::string f;
            ok = value(f);
            o.stepFiles.push_back(f);
        } else if (a == "--step") {
            std::string s;
            ok = value(s);
            o.steps.push_back(s);
        } else if (a == "--shots") ok = value(o.shots);
        else if (a == "--workdir") ok = value(o.workdir);
        else if (a == "--failure-shot") ok = value(o.failureShot);
        else if (a == "--exit-timeout") ok = number(o.exitTimeoutS);
        else if (a == "--unexpected") ok = number(o.unexpectedMs);
        else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            // Only a double dash marks an option. A word with a single dash, such as -5, goes to
            // the positional arguments.
            error = "unknown option " + a;
            return false;
        } else o.positional.push_back(a);
        if (!ok) return false;
    }
    return true;
}

// Reports the failure itself, so callers only turn a null result into exit code 1.
HWND needWindow(const Options& o) {
    HWND w = driver::waitForWindow(o.query, o.timeoutMs);
    if (!w) fprintf(stderr, "uidriver: no such window within %d ms\n", o.timeoutMs);
    return w;
}

void printWindow(const driver::WindowInfo& w) {
    // Window handles have 32 significant bits even in a 64-bit process, so printing them as
    // unsigned long loses nothing. The size comes from the edges: left 10 and right 210 print as a
    // width of 200.
    printf("%08lx pid %lu %s %s class '%s' title '%s' at %ld,%ld %ldx%ld\n",
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(w.hwnd)), static_cast<unsigned long>(w.processId),
           w.visible ? "visible" : "hidden", w.enabled ? "enabled" : "disabled", w.className.c_str(),
           w.title.c_str(), w.rect.left, w.rect.top, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top);
}

// Opens in binary mode so the bytes arrive unchanged, CR LF included. If the file cannot be
// opened, text keeps its former content.
bool readText(const std::string& path, std::string& text) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    size_t n;
    text.clear();
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    fclose(f);
    return true;
}

// All steps are parsed before the program starts, so a mistake in one costs exit code 2 and leaves
// nothing running.
int run(const Options& o) {
    if (o.program.empty()) return usage("run needs -- PROGRAM");
    std::vector<driver::Step> steps;
    std::string error;
    for (const std::string& file : o.stepFiles) {
        std::string text;
        if (!readText(file, text)) {
            fprintf(stderr, "uidriver: cannot read %s\n", file.c_str());
            return 2;
        }
        if (!driver::parseSteps(text, steps, error)) {
            fprintf(stderr, "uidriver: %s: %s\n", file.c_str(), error.c_str());
            return 2;
        }
    }
    // parse keeps files and single steps in separate lists, so every --steps file is handled
    // before the first --step, whatever their order on the command line.
    for (const std::string& s : o.steps) {
        if (!driver::parseSteps(s, steps, error)) {
            fprintf(stderr, "uidriver: --step '%s': %s\n", s.c_str(), error.c_str());
            return 2;
        }
    }
    std::string commandLine;
    // Windows passes a program one command line string, not a list. Each argument is therefore
    // quoted on its own before joining, with a blank before all but the first.
    for (const std::string& a : o.program) commandLine += (commandLine.empty() ? "" : " ") + driver::quoteArgument(a);
    driver::RunOptions options;
    options.anyOrder = o.rules;
    options.workingDirectory = o.workdir;
    options.screenshotDir = o.shots;
    options.timeoutMs = o.runTimeoutS * 1000;
    options.exitTimeoutMs = o.exitTimeoutS * 1000;
    options.unexpectedMs = o.unexpectedMs;
    options.failureScreenshot = o.failureShot;
    driver::RunResult r = driver::runProgram(commandLine, steps, options);
    // Events are printed before the result is checked, so a failed run still shows how far it got.
    // Numbering starts at 1.
    for (size_t i = 0; i < r.events.size(); ++i) {
        const driver::Event& e = r.events[i];
        printf("%s %u: class '%s' title '%s'%s%s%s -> %s\n", o.rules ? "event" : "step", unsigned(i + 1), e.className.c_str(), e.title.c_str(),
               e.text.empty() ? "" : " text '", e.text.c_str(), e.text.empty() ? "" : "'",
               e.actions.empty() ? "none" : e.actions.c_str());
    }
    // These lines, like the exit code below, are printed for successful and failed runs alike.
    for (const driver::WindowInfo& w : r.seen)
        printf("seen: class '%s' title '%s'\n", w.className.c_str(), w.title.c_str());
    if (r.exited) printf("exit code: %lu\n", static_cast<unsigned long>(r.exitCode));
    // stdout may be buffered; flushing it here puts the event lines ahead of the error message
    // when both streams go to the same place.
    fflush(stdout);
    if (!r.ok) {
        fprintf(stderr, "uidriver: run failed: %s\n", r.error.c_str());
        return 101;
    }
    // The program's own code is passed on even when it is not 0; a run can succeed with a program
    // that reports failure.
    return int(r.exitCode);
}

}  // namespace

int main(int argc, char** argv) {
    // Plain LF line ends for the shell reading the output.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    if (argc < 2) return usage(nullptr);
    std::string command = argv[1];
    Options o;
    std::string error;
    // Options are checked before the command word, so a bad option is reported first even when the
    // command is unknown.
    if (!parse(argc, argv, o, error)) return usage(error.c_str());

    if (command == "list") {
        // The second argument asks for visible windows only, hence the negation of --all. The
        // title, class and text options have no effect on this command.
        for (const driver::WindowInfo& w : driver::listWindows(0, !o.all)) printWindow(w);
        return 0;
    }
    if (command == "wait") {
        HWND w = needWindow(o);
        if (!w) return 1;
        printWindow(driver::describeWindow(w));
        return 0;
    }
    if (command == "gone") {
        // Looks once without waiting: if no window matches now, the command succeeds at once.
        // Otherwise the wait follows this one handle, not the title or class.
        HWND w = driver::findWindow(o.query);
        if (w && !driver::waitForWindowGone(w, o.timeoutMs)) {
            fprintf(stderr, "uidriver: the window is still there after %d ms\n", o.timeoutMs);
            return 1;
        }
        return 0;
    }
    if (command == "texts") {
        HWND w = needWindow(o);
        if (!w) return 1;
        printWindow(driver::describeWindow(w));
        std::string text = driver::messageText(w);
        // The message line is left out when there is no message text, so a script should not count
        // on its position.
        if (!text.empty()) printf("message: %s\n", text.c_str());
        for (const driver::ControlInfo& c : driver::listControls(w))
            printf("control %d class '%s' %s %s at %ld,%ld %ldx%ld text '%s'\n", c.id, c.className.c_str(),
                   c.visible ? "visible" : "hidden", c.enabled ? "enabled" : "disabled", c.rect.left, c.rect.top,
                   c.rect.right - c.rect.left, c.rect.bottom - c.rect.top, c.text.c_str());
        return 0;
    }
    if (command == "press" || command == "answer") {
        // The button is resolved before any waiting, so a mistyped name fails at once instead of
        // after the timeout.
        int id = driver::buttonId(o.button);
        if (id < 0) return usage("--button needs OK, Cancel, Yes, No or a number");
        if (command == "answer") {
            if (o.query.title.empty()) return usage("answer needs --title");
            std::string seen;
            // Takes only the title and text from the query; --class is not used here. The search
            // for the box and the press are both left to this one call.
            if (!driver::answerMessageBox(o.query.title, o.query.text, id, o.timeoutMs, &seen, &error)) {
                fprintf(stderr, "uidriver: %s\n", error.c_str());
                return 1;
            }
            printf("answered '%s': %s\n", o.query.title.c_str(), seen.c_str());
            return 0;
        }
        HWND w = needWindow(o);
        if (!w) return 1;
        // The timeout is handed over afresh after needWindow has already waited up to the same
        // limit, so --timeout does not cap the whole command.
        if (!driver::pressButton(w, id, o.timeoutMs, &error)) {
            fprintf(stderr, "uidriver: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "set") {
        // Only the id is required. Without --value the empty string is sent as the new text.
        if (o.id < 0) return usage("set needs --id");
        HWND w = needWindow(o);
        if (!w) return 1;
        if (!driver::setControlText(w, o.id, o.value, o.timeoutMs, &error)) {
            fprintf(stderr, "uidriver: %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    if (command == "close") {
        HWND w = needWindow(o);
        // A null window skips closeWindow. Exit code 0 speaks for the request only; use "gone" to
        // learn whether the window went away.
        return w && driver::closeWindow(w) ? 0 : 1;
    }
    if (command == "screenshot") {
        if (o.positional.size() != 1) return usage("screenshot needs FILE");
        driver::Image image;
        // The settled capture has its own limit of 3000 and ignores --timeout.
        bool ok = o.settled ? driver::captureSettled(image, 3000) : driver::captureScreen(image);
        // A capture that returns false but still filled the image is saved all the same; only an
        // image of width 0 counts as a failure.
        if (!ok && image.width == 0) {
            fprintf(stderr, "uidriver: cannot read the screen\n");
            return 1;
        }
        if (!driver::saveImage(image, o.positional[0])) {
            fprintf(stderr, "uidriver: cannot write %s\n", o.positional[0].c_str());
            return 1;
        }
        return 0;
    }
    if (command == "pixel") {
        if (o.positional.size() != 2) return usage("pixel needs X Y");
        uint32_t color = 0;
        if (!driver::readPixel(atoi(o.positional[0].c_str()), atoi(o.positional[1].c_str()), color)) {
            fprintf(stderr, "uidriver: cannot read that pixel\n");
            return 1;
        }
        // The colour is the only output on stdout, so a script can compare the line as it stands.
        printf("%s\n", driver::rgbText(color).c_str());
        return 0;
    }
    if (command == "run") return run(o);
    return usage(("unknown command " + command).c_str());
}
