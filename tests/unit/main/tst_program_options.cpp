// The program's command line: the screenshot options, help, and what it refuses.
#include "ProgramOptions.h"

#include <QtTest>

using namespace skelvane::program;

// Drives parseProgramOptions through tables: accepted command lines and the values they give,
// refused ones and their exact error text, and the --diagnose length. It also checks the Qt
// translation file and the usage text.
class TestProgramOptions : public QObject
{
    Q_OBJECT
private slots:
    // Each row is the argument list after the program name and the values expected in the parsed
    // options. A row that leaves an option out shows its default: 10 seconds for --after and empty
    // names for both files.
    void accepted_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("help");
        QTest::addColumn<QString>("screenshot");
        QTest::addColumn<double>("after");
        QTest::addColumn<bool>("platform");
        QTest::addColumn<QString>("report");
        // With no arguments nothing is asked: no help, no screenshot, no report, and --after still
        // reads 10.0.
        QTest::newRow("none") << QStringList{} << false << QString() << 10.0 << false << QString();
        QTest::newRow("help") << QStringList{"--help"} << true << QString() << 10.0 << false
                              << QString();
        QTest::newRow("screenshot") << QStringList{"--screenshot", "w.png"} << false << "w.png"
                                    << 10.0 << false << QString();
        // Options may come in any order, and a file name with a space stays one argument, so this
        // row gives 2.5 seconds and "a b.png".
        QTest::newRow("screenshot after")
            << QStringList{"--after", "2.5", "--screenshot", "a b.png"} << false << "a b.png" << 2.5
            << false << QString();
        QTest::newRow("screenshot with a report")
            << QStringList{"--report", "state.txt", "--screenshot", "w.png"} << false << "w.png"
            << 10.0 << false << "state.txt";
        // Qt's own single-dash option is accepted rather than refused as unknown, and it only sets
        // platformChosen. Its value, offscreen, does not become a screenshot file.
        QTest::newRow("Qt's own platform option") << QStringList{"-platform", "offscreen"} << false
                                                  << QString() << 10.0 << true << QString();
    }

    void accepted()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, help);
        QFETCH(QString, screenshot);
        QFETCH(double, after);
        QFETCH(bool, platform);
        QFETCH(QString, report);
        // The program name goes in front, as argv[0] would be, so the parser sees a full command
        // line. On failure options is empty and error holds the message, which QVERIFY2 prints.
        const ParsedOptions parsed = parseProgramOptions(QStringList{"skelvane"} + arguments);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->help, help);
        QCOMPARE(parsed.options->screenshotFile, screenshot);
        QCOMPARE(parsed.options->afterSeconds, after);
        QCOMPARE(parsed.options->platformChosen, platform);
        QCOMPARE(parsed.options->reportFile, report);
    }

    // Each row is a command line that parsing refuses, with the exact message expected in error.
    void refused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("unknown") << QStringList{"--fast"} << "unknown option --fast";
        QTest::newRow("screenshot without a file")
            << QStringList{"--screenshot"} << "--screenshot needs a value";
        QTest::newRow("after without seconds")
            << QStringList{"--screenshot", "x.png", "--after"} << "--after needs a value";
        QTest::newRow("after not a number")
            << QStringList{"--after", "soon"} << "--after needs a number of seconds";
        // -1 is read as the value of --after, not as an unknown option, and is refused as a
        // negative number. inf is refused in the same words.
        QTest::newRow("after negative")
            << QStringList{"--after", "-1"} << "--after needs a number of seconds";
        QTest::newRow("after infinite")
            << QStringList{"--after", "inf"} << "--after needs a number of seconds";
        // A report needs a screenshot run, so --report alone is refused even though it has its
        // file.
        QTest::newRow("report without a screenshot")
            << QStringList{"--report", "state.txt"} << "--report goes with --screenshot";
        QTest::newRow("report without a file")
            << QStringList{"--screenshot", "x.png", "--report"} << "--report needs a value";
        // Zero falls outside the 1 to 86400 range and a word is not a number; both give the same
        // message.
        QTest::newRow("diagnose for no time")
            << QStringList{"--diagnose", "0"}
            << "--diagnose takes a number of seconds (1 to 86400)";
        QTest::newRow("diagnose for a word") << QStringList{"--diagnose", "long"}
                                             << "--diagnose takes a number of seconds (1 to 86400)";
        // Here --diagnose has no number of its own because the next argument is an option. A
        // diagnose run and a screenshot run together are then refused.
        QTest::newRow("diagnose with a screenshot")
            << QStringList{"--diagnose", "--screenshot", "x.png"}
            << "--diagnose and --screenshot are separate runs";
    }

    void refused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        const ParsedOptions parsed = parseProgramOptions(QStringList{"skelvane"} + arguments);
        QVERIFY(!parsed.options);
        QCOMPARE(parsed.error, error);
    }

    // Rows give the expected diagnose length: 0.0 when --diagnose is absent, 60 seconds when it
    // has no number.
    void diagnose_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("seconds");
        QTest::newRow("not asked") << QStringList{} << 0.0;
        QTest::newRow("default length") << QStringList{"--diagnose"} << 60.0;
        QTest::newRow("a length") << QStringList{"--diagnose", "120"} << 120.0;
        // A following single-dash option is not read as the length, so the default of 60 holds and
        // -platform offscreen still parses.
        QTest::newRow("followed by an option")
            << QStringList{"--diagnose", "-platform", "offscreen"} << 60.0;
    }

    void diagnose()
    {
        QFETCH(QStringList, arguments);
        QFETCH(double, seconds);
        const ParsedOptions parsed = parseProgramOptions(QStringList{"skelvane"} + arguments);
        QVERIFY2(parsed.options, qPrintable(parsed.error));
        QCOMPARE(parsed.options->diagnoseSeconds, seconds);
    }

    // Checks that loadQtTexts finds the Qt translation file and that two known Qt texts come back
    // in French. The test fails when the file is not next to it.
    void qtTextsAreFrench()
    {
        // The file the build puts beside the programs (the test runs from the same folder).
        QTranslator translator;
        QVERIFY(loadQtTexts(translator));
        QCOMPARE(translator.translate("QPlatformTheme", "Cancel"), QStringLiteral("Annuler"));
        QCOMPARE(translator.translate("QFileDialog", "Look in:"), QStringLiteral("Voir dans :"));
    }

    // Every option in the list, with its argument placeholder, and the Ctrl+J shortcut must appear
    // word for word in usageText.
    void usageNamesEveryOption()
    {
        for (const char* option : {"--screenshot FILE", "--after SECONDS", "--report FILE",
                                   "--diagnose [SECONDS]", "--help", "Ctrl+J"}) {
            QVERIFY2(usageText().contains(QString::fromLatin1(option)), option);
        }
    }
};

// Needs no window, so the tests run under a core application.
QTEST_GUILESS_MAIN(TestProgramOptions)
#include "tst_program_options.moc"
