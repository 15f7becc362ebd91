#pragma once
// The command line of scripted runs: grab the window to a PNG after some seconds, then close.
// Read before the application object exists, because a screenshot run on a machine without a
// display must choose the offscreen platform first.

#include <QString>
#include <QStringList>

class QTranslator;

#include <optional>

namespace skelvane::program {

struct ProgramOptions
{
    static constexpr double kDefaultDiagnoseSeconds = 60;
    bool help = false;
    QString screenshotFile; // empty: an interactive run
    double afterSeconds = 10.0;
    QString reportFile; // with a screenshot: the window's state as text, for scripted checks
    bool platformChosen = false; // Qt's own -platform option was given
    // --diagnose: run this long as the program does, write the link's diagnostic into log/
    // and end; 0: an ordinary run.
    double diagnoseSeconds = 0;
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

// Loads Qt's own texts (file dialogs, standard buttons) in French like the program's into
// `translator`: from translations/ beside the program, else from Qt's own folder. False when
// neither holds them.
bool loadQtTexts(QTranslator& translator);

} // namespace skelvane::program
