// Identity-field encryption and Base64, checked against the openssl command line tool run at
// test time over the same bytes.

#include "skelvane/journalformat/Base64.h"
#include "skelvane/journalformat/FieldPasswords.h"
#include "skelvane/journalformat/IdentityCipher.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane::journalformat;

namespace {

// Runs `openssl` with the arguments and returns its standard output; fails the test on error.
QByteArray runOpenssl(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("openssl"), args);
    // Each run gets ten seconds; a timeout, crash or non-zero exit all return an empty array,
    // which the callers turn into a failed check.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << "openssl" << args << "failed:" << p.readAllStandardError();
        return {};
    }
    return p.readAllStandardOutput();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What openssl makes of plaintext bytes under a password given as its UTF-16LE bytes.
QString opensslEncrypt(const QTemporaryDir& dir, const QByteArray& plain,
                       const QByteArray& password)
{
    // Both inputs go through files, so openssl reads exactly these bytes with no shell or terminal
    // conversion.
    const QString passFile = dir.filePath(QStringLiteral("password.bin"));
    const QString plainFile = dir.filePath(QStringLiteral("plain.bin"));
    if (!writeFile(passFile, password) || !writeFile(plainFile, plain)) {
        return {};
    }
    // With -r, dgst prints the hex digest first, then the file name, so the leading 32 characters
    // are the first 16 bytes of the SHA-256 of the password bytes, an AES-128 key.
    const QByteArray digest = runOpenssl(
        {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-r"), passFile});
    const QString key = QString::fromLatin1(digest.left(32)); // first 16 bytes, in hex
    // Fewer than 32 characters means openssl printed no digest.
    if (key.size() != 32) {
        return {};
    }
    // AES-128-CBC with that key, a 16-byte IV of zeros and openssl's default PKCS#7 padding; -a
    // with -A gives Base64 on one line, and trimmed drops the final newline.
    const QByteArray b64 =
        runOpenssl({QStringLiteral("enc"), QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"),
                    key, QStringLiteral("-iv"), QString(32, QLatin1Char('0')), QStringLiteral("-a"),
                    QStringLiteral("-A"), QStringLiteral("-in"), plainFile});
    return QString::fromLatin1(b64).trimmed();
}

} // namespace

class TestIdentityCipher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty(),
                 "the openssl command line tool is needed for these tests");
    }

    // Result length is 4 * ceil(n / 3), n being the UTF-16 byte count rounded up to the next
    // multiple of 16: one character, 2 bytes, pads to 16 and gives 24; eight characters, 16 bytes,
    // add a whole block, 32, giving 44; sixteen, 32 bytes, give 48 and 64, with no '=' as 48
    // divides by 3.
    void matchesOpenssl_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("textUtf16le");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("passwordUtf16le");
        QTest::addColumn<int>("resultLength");

        // The UTF-16LE bytes are written out by hand so that the test does not lean on the
        // conversion it checks.
        const QString machine = QString::fromUtf16(FieldPasswords::kDefaultMachine);
        // machineLe holds the default machine password's UTF-16LE bytes and is the password of the
        // first five rows.
        const QByteArray machineLe = QByteArray::fromHex(
            "53004b0056003400 4d00410043004800 49004e0045005f00 5200370051003200"
            "5a00580039005400");
        QTest::newRow("one character")
            << QStringLiteral("A") << QByteArray::fromHex("4100") << machine << machineLe << 24;
        QTest::newRow("seven characters, one block")
            << QStringLiteral("DESKTOP") << QByteArray::fromHex("4400450053004b0054004f005000")
            << machine << machineLe << 24;
        QTest::newRow("eight characters, a whole padding block")
            << QStringLiteral("PILOTE-1") << QByteArray::fromHex("500049004c004f00540045002d003100")
            << machine << machineLe << 44;
        QTest::newRow("sixteen characters, no padding sign")
            << QStringLiteral("WORKSTATION-0042")
            << QByteArray::fromHex("57004f0052004b00530054004100540049004f004e002d0030003000340032"
                                   "00")
            << machine << machineLe << 64;
        // Four UTF-16 units, 8 bytes, still one block and 24 characters.
        QTest::newRow("beyond the basic plane counts two units")
            << QString::fromUtf8("\xc3\xa9t\xf0\x9f\x9b\xa9") // é, t, U+1F6E9 (small airplane)
            << QByteArray::fromHex("e90074003dd8e9de") << machine << machineLe << 24;
        const QString other = QString::fromUtf8("Mot-de-passe \xc3\xa9t\xc3\xa9");
        // A password with non-ASCII letters checks that the key comes from the password's UTF-16LE
        // bytes.
        QTest::newRow("password beyond ASCII")
            << QStringLiteral("Console") << QByteArray::fromHex("43006f006e0073006f006c006500")
            << other
            << QByteArray::fromHex("4d006f0074002d00640065002d00700061007300730065002000e9007400"
                                   "e900")
            << 24;
    }

    void matchesOpenssl()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, textUtf16le);
        QFETCH(QString, password);
        QFETCH(QByteArray, passwordUtf16le);
        QFETCH(int, resultLength);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The expected text comes from openssl over the hand-written bytes, so a wrong UTF-16
        // conversion in EncryptString shows as a mismatch.
        const QString expected = opensslEncrypt(dir, textUtf16le, passwordUtf16le);
        QVERIFY2(!expected.isEmpty(), "openssl gave no result");

        const auto result = EncryptString(text, password);
        QVERIFY2(result.ok(), result.ok() ? "" : result.error().c_str());
        QCOMPARE(result.value(), expected);
        QCOMPARE(result.value().size(), resultLength);
        // No random element: a second call gives the same text.
        QCOMPARE(EncryptString(text, password).value(), result.value());

        // Decrypting the result with the same password must give back the original text.
        const auto back = decryptString(result.value(), password);
        QVERIFY(back.ok());
        QCOMPARE(back.value(), text);
    }

    void emptyTextAndPassword()
    {
        const auto empty = EncryptString(QString(), QStringLiteral("PW"));
        QVERIFY(empty.ok());
        // An empty text encrypts to an empty text, not to a 24-character padding block.
        QVERIFY(empty.value().isEmpty());
        QVERIFY(decryptString(QString(), QStringLiteral("PW")).value().isEmpty());

        // An empty password is refused with exactly this message.
        const auto noPassword = EncryptString(QStringLiteral("PC"), QString());
        QVERIFY(!noPassword.ok());
        QCOMPARE(QString::fromStdString(noPassword.error()),
                 QStringLiteral("Echec de l'assertion"));
    }

    void decryptRejectsWhatItCannotRead_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("password");
        const QString pw = QString::fromUtf16(FieldPasswords::kDefaultUser);
        // A valid 24-character ciphertext of a 7-character name under the user password, cut short
        // in the last row.
        const QString good = EncryptString(u"someone", pw).value();
        QTest::newRow("wrong password")
            << good << QString::fromUtf16(FieldPasswords::kDefaultSession);
        QTest::newRow("not Base64") << QStringLiteral("**not base64**") << pw;
        // "QUJD" is valid Base64 but decodes to 3 bytes, not a multiple of the 16-byte block.
        QTest::newRow("not whole blocks") << QStringLiteral("QUJD") << pw;
        // Dropping 4 of the 24 characters leaves 20, which decode to 15 bytes, short of one block.
        QTest::newRow("cut short") << good.left(good.size() - 4) << pw;
    }

    void decryptRejectsWhatItCannotRead()
    {
        QFETCH(QString, text);
        QFETCH(QString, password);
        QVERIFY(!decryptString(text, password).ok());
    }

    void base64Vectors_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("encoded");
        // RFC 4648 section 10, and bytes that use "+" and "/".
        QTest::newRow("empty") << QByteArray() << QString();
        QTest::newRow("f") << QByteArray("f") << QStringLiteral("Zg==");
        QTest::newRow("fo") << QByteArray("fo") << QStringLiteral("Zm8=");
        QTest::newRow("foo") << QByteArray("foo") << QStringLiteral("Zm9v");
        QTest::newRow("foob") << QByteArray("foob") << QStringLiteral("Zm9vYg==");
        QTest::newRow("fooba") << QByteArray("fooba") << QStringLiteral("Zm9vYmE=");
        QTest::newRow("foobar") << QByteArray("foobar") << QStringLiteral("Zm9vYmFy");
        QTest::newRow("high bits") << QByteArray::fromHex("fbff3e") << QStringLiteral("+/8+");
        // Qt's toBase64 serves as the reference here: 100 bytes give 136 characters with no line
        // break inserted.
        QTest::newRow("long, no line breaks")
            << QByteArray(100, 'x') << QString(QByteArray(100, 'x').toBase64());
    }

    void base64Vectors()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, encoded);
        QCOMPARE(EncodeBase64(bytes), encoded);
        QVERIFY(!encoded.contains(QLatin1Char('\n')));
        // Decoding the expected text must give back the bytes exactly, empty input included.
        const auto decoded = decodeBase64(encoded.toLatin1());
        QVERIFY(decoded.has_value());
        QCOMPARE(*decoded, bytes);
    }

    void base64DecodingIsStrict_data()
    {
        QTest::addColumn<QByteArray>("text");
        // Each row is text a lenient decoder might accept; this decoder must return no value for
        // any of them.
        QTest::newRow("missing padding") << QByteArray("Zg");
        QTest::newRow("URL alphabet") << QByteArray("-_8-");
        QTest::newRow("space inside") << QByteArray("Zm9v YmFy");
        QTest::newRow("line break") << QByteArray("Zm9v\nYmFy");
        QTest::newRow("data after padding") << QByteArray("Zg==Zg==");
        QTest::newRow("three padding signs") << QByteArray("Z===");
        QTest::newRow("percent-encoded") << QByteArray("Zm8%3D");
    }

    void base64DecodingIsStrict()
    {
        QFETCH(QByteArray, text);
        QVERIFY(!decodeBase64(text).has_value());
    }

    void builtInPasswordsHaveTheirLengths()
    {
        // Every peer expects these lengths.
        const FieldPasswords defaults;
        // Sizes are counted in UTF-16 units of the QString.
        QCOMPARE(defaults.machine.size(), 20);
        QCOMPARE(defaults.user.size(), 23);
        QCOMPARE(defaults.session.size(), 24);
    }
};

QTEST_GUILESS_MAIN(TestIdentityCipher)
#include "tst_identity_cipher.moc"
