/*
 * Reads the command line into ProgramOptions, checks the options that must go together, and
 * answers the small questions main asks before the application object exists: the usage text,
 * whether a display can be reached, and where Qt's French texts are. parseProgramOptions returns
 * either options with an empty error or no options with an error text, which main prints above
 * usageText.
 */
#include "ProgramOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <QtGlobal>

#include <cmath>

namespace skelvane::program {

ParsedOptions parseProgramOptions(const QStringList& arguments)
{
    ProgramOptions options;
    // Index 0 is the program's own path, so the scan starts at 1; each option that takes a value
    // moves i past that value.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& arg = arguments[i];
        if (arg == u"--help" || arg == u"-h") {
            options.help = true;
        } else if (arg == u"--screenshot" || arg == u"--after" || arg == u"--report") {
            // A value-taking option as the last word is an error rather than a read past the end
            // of the list.
            if (i + 1 >= arguments.size()) {
                return {std::nullopt, QStringLiteral("%1 needs a value").arg(arg)};
            }
            const QString value = arguments[++i];
            if (arg == u"--screenshot") {
                options.screenshotFile = value;
                continue;
            }
            if (arg == u"--report") {
                options.reportFile = value;
                continue;
            }
            // --after accepts 0 to 86400 seconds; a non-number fails on ok, and NaN or infinity
            // fails on isfinite. For example "2.5" gives 2.5, while "-1" and "90000" are refused.
            bool ok = false;
            const double seconds = value.toDouble(&ok);
            if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds > 24 * 3600) {
                return {std::nullopt, QStringLiteral("--after needs a number of seconds")};
            }
            options.afterSeconds = seconds;
        } else if (arg == u"--diagnose") {
            options.diagnoseSeconds = ProgramOptions::kDefaultDiagnoseSeconds;
            // The length is optional: a number that follows is taken as it.
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(u'-')) {
                // Unlike --after, the lower bound here is 1 second. A negative number such as "-5"
                // starts with '-', so it is not taken as the length; it is read as the next option
                // and refused as unknown.
                bool ok = false;
                const double seconds = arguments[i + 1].toDouble(&ok);
                if (!ok || !std::isfinite(seconds) || seconds < 1 || seconds > 24 * 3600) {
                    return {std::nullopt,
                            QStringLiteral("--diagnose takes a number of seconds (1 to 86400)")};
                }
                options.diagnoseSeconds = seconds;
                ++i;
            }
        } else if (arg.startsWith(u"-platform")) {
            options.platformChosen = true;
        } else if (arg.startsWith(u'-') && !arg.startsWith(u"-style")) {
            return {std::nullopt, QStringLiteral("unknown option %1").arg(arg)};
        }
    }
    // These cross-checks run after the whole line is read, so the order of the options on the line
    // does not matter.
    if (!options.reportFile.isEmpty() && options.screenshotFile.isEmpty()) {
        return {std::nullopt, QStringLiteral("--report goes with --screenshot")};
    }
    if (options.diagnoseSeconds > 0 && !options.screenshotFile.isEmpty()) {
        return {std::nullopt, QStringLiteral("--diagnose and --screenshot are separate runs")};
    }
    return {options, {}};
}

QString usageText()
{
    return QStringLiteral(
        "Usage: skelvane [--screenshot FILE [--after SECONDS] [--report FILE]]\n"
        "       skelvane --diagnose [SECONDS]\n"
        "\n"
        "The moving map for the flight simulator. It reads, beside the program:\n"
        "  data/p3d_data.db  the airport database\n"
        "  SimConnect.cfg    where the simulator listens\n"
        "  param.ini         the settings (the journal server in section [JOURNAL])\n"
        "and writes its journals into log/.\n"
        "\n"
        "Options:\n"
        "  --screenshot FILE  grab the whole window to the PNG file FILE, then close\n"
        "                     normally; runs offscreen when there is no display\n"
        "  --after SECONDS    when to take the screenshot (default 10)\n"
        "  --report FILE      with the screenshot, write the window's state to the text\n"
        "                     file FILE (status bar, traffic count, journal list)\n"
        "  --diagnose [SECONDS]  connect to the simulator as usual for SECONDS (default\n"
        "                     60), then write what the link met into\n"
        "                     log/diagnostic-<date>.txt and close; send that file when\n"
        "                     the map stays empty\n"
        "  --help             show this text\n"
        "\n"
        "In the window, Ctrl+J (or the Journal button of the status bar) shows the journal.\n");
}

bool hasDisplay()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    // qEnvironmentVariableIsEmpty is true for a variable that is unset or set to an empty string,
    // so both count as no display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#else
    return true;
#endif
}

bool loadQtTexts(QTranslator& translator)
{
    const QString name = QStringLiteral("qtbase_fr");
    // The copy in translations/ beside the program is tried first, so it wins over the one in Qt's
    // installation.
    return translator.load(name, QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QStringLiteral("translations"))) ||
           translator.load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

} // namespace skelvane::program
