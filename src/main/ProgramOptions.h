#pragma once
// The command line of scripted runs: grab the window to a PNG after some seconds, then close.
// Read before the application object exists, because a screenshot run on a machine without a
// display must choose the offscreen platform first.

#include <QString>
#include <QStringList>

#include <optional>

namespace skelvane::program {

struct ProgramOptions
{
    bool help = false;
    QString screenshotFile; // empty: an interactive run
    double afterSeconds = 10.0;
    bool platformChosen = false; // Qt's own -platform option was given
};

// The options, or an error text for a command line that makes no sense.
struct ParsedOptions
{
    std::optional<ProgramOptions> options;
    QString error;
};

ParsedOptions parseProgramOptions(const QStringList& arguments);

QString usageText();

// Whether this process can reach a display server: a Wayland or X11 display is named, or the
// platform plug-in was chosen explicitly, or the system has no such notion (Windows, macOS).
bool hasDisplay();

} // namespace skelvane::program
