// Who may see the web view: the key compared whole, the cookie found among others, a wrong key
// in the address refusing even with a good cookie, the same read from a whole request head as it
// came off the network, the cookie's attributes; and the [WEB]
// settings read from param.ini with their defaults and the keys that are not trusted.

#include "skelvane/web/AccessCheck.h"
#include "skelvane/web/WebSettings.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace skelvane::web;

namespace {
// The key every test expects: 32 lowercase hex digits. The settings rows accept it as a Key= value
// but refuse its first 31 digits, and generated keys must have this same length and alphabet.
const std::string kKey = "0123456789abcdef0123456789abcdef";
}

class TestWebAccess : public QObject
{
    Q_OBJECT
private slots:
    // Each row alters the key in one way. Only the identical text may match, so a prefix, one
    // extra digit, an empty text and an upper-case copy are all refused.
    void sameKeyNeedsEveryByte_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("same");
        const QString key = QString::fromStdString(kKey);
        QTest::newRow("equal") << key << true;
        // Only the last of the 32 bytes differs from the key, so a match has to look as far as the
        // final byte to refuse it.
        QTest::newRow("last byte differs") << key.left(31) + u'0' << false;
        QTest::newRow("first byte differs") << u'1' + key.mid(1) << false;
        QTest::newRow("a prefix") << key.left(16) << false;
        QTest::newRow("the key and more") << key + u'0' << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("other case") << key.toUpper() << false;
    }
    void sameKeyNeedsEveryByte()
    {
        QFETCH(QString, given);
        QFETCH(bool, same);
        // The fetched QString goes back to std::string, the type kKey has, so both sides reach
        // sameKey the same way.
        QCOMPARE(sameKey(kKey, given.toStdString()), same);
    }

    // An empty expected key grants nothing. An empty given key does not match it, and checkAccess
    // refuses an empty key in the address against it.
    void noExpectedKeyMatchesNothing()
    {
        QVERIFY(!sameKey("", ""));
        const std::string empty;
        QCOMPARE(checkAccess("", &empty, "skelvane_key="), Access::Refused);
    }

    // The rows expect the cookie named skelvane_key. An empty expected value means that no such
    // cookie was found.
    void cookieValueFindsItsOwnName_data()
    {
        QTest::addColumn<QString>("header");
        QTest::addColumn<QString>("value");
        QTest::newRow("alone") << "skelvane_key=K1"
                               << "K1";
        QTest::newRow("among others") << "a=1; skelvane_key=K2; b=2"
                                      << "K2";
        QTest::newRow("no spaces") << "a=1;skelvane_key=K3"
                                   << "K3";
        // A cookie whose name only starts with the wanted name comes first here and must be
        // skipped, not taken for it.
        QTest::newRow("a longer name first") << "skelvane_key_old=X; skelvane_key=K4"
                                             << "K4";
        // A name that only ends with the wanted name is not it either, so a bare text search for
        // it would be wrong.
        QTest::newRow("a name ending like it") << "xskelvane_key=X"
                                               << "";
        QTest::newRow("absent") << "a=1; b=2"
                                << "";
        QTest::newRow("empty header") << ""
                                      << "";
    }
    void cookieValueFindsItsOwnName()
    {
        QFETCH(QString, header);
        QFETCH(QString, value);
        const std::string h = header.toStdString();
        QCOMPARE(QString::fromStdString(std::string(cookieValue(h, kKeyCookie))), value);
    }

    // hasQuery tells a missing key parameter, passed as a null pointer, apart from one that is
    // present but empty. The rows treat these two differently.
    void accessByQueryOrCookie_data()
    {
        QTest::addColumn<bool>("hasQuery");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("cookie");
        QTest::addColumn<int>("access");
        const QString key = QString::fromStdString(kKey);
        const QString good = QStringLiteral("skelvane_key=") + key;
        const QString bad = QStringLiteral("skelvane_key=") + key.left(31) + u'x';
        QTest::newRow("nothing") << false << ""
                                 << "" << int(Access::Refused);
        QTest::newRow("good cookie") << false << "" << good << int(Access::Granted);
        QTest::newRow("bad cookie") << false << "" << bad << int(Access::Refused);
        QTest::newRow("good key in address") << true << key << "" << int(Access::GrantedByQuery);
        QTest::newRow("bad key in address") << true << key.left(31) << "" << int(Access::Refused);
        // Once the address carries a key, that key alone decides. A wrong or empty one refuses
        // even beside a good cookie, and a good one gives GrantedByQuery, not Granted.
        QTest::newRow("bad key in address, good cookie")
            << true << QStringLiteral("x") << good << int(Access::Refused);
        QTest::newRow("empty key in address, good cookie")
            << true << "" << good << int(Access::Refused);
        // The right value under another cookie name is refused, so the cookie's name counts as
        // well as its value.
        QTest::newRow("key in another cookie")
            << false << "" << QStringLiteral("other=") + key << int(Access::Refused);
    }
    void accessByQueryOrCookie()
    {
        QFETCH(bool, hasQuery);
        QFETCH(QString, query);
        QFETCH(QString, cookie);
        QFETCH(int, access);
        const std::string q = query.toStdString();
        // The Access results are compared as ints because the data column holds an int.
        QCOMPARE(int(checkAccess(kKey, hasQuery ? &q : nullptr, cookie.toStdString())), access);
    }

    // The gate's reading of a raw head: what cpp-httplib would make of it afterwards.
    void accessFromARawHead_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<int>("access");
        const QByteArray key = QByteArray::fromStdString(kKey);
        const QByteArray cookie = "Cookie: skelvane_key=" + key + "\r\n";
        // get builds a head with CRLF line ends: the request line, a Host line, the given header
        // lines and the blank line that ends the head.
        const auto get = [](const QByteArray& target, const QByteArray& headers) {
            return "GET " + target + " HTTP/1.1\r\nHost: tablet\r\n" + headers + "\r\n";
        };
        QTest::newRow("nothing") << get("/", "") << int(Access::Refused);
        QTest::newRow("cookie") << get("/app.js", cookie) << int(Access::Granted);
        QTest::newRow("cookie among others")
            << get("/", "Cookie: a=1; skelvane_key=" + key + "; b=2\r\n") << int(Access::Granted);
        // The header name matches in any case, and the value is read with the spaces around it
        // trimmed.
        QTest::newRow("header name in another case")
            << get("/", "cOOKIE:  skelvane_key=" + key + "  \r\n") << int(Access::Granted);
        // A head whose lines end in a bare LF, with no Host line, is still read.
        QTest::newRow("bare line feeds") << "GET / HTTP/1.1\nCookie: skelvane_key=" + key + "\n\n"
                                         << int(Access::Granted);
        QTest::newRow("key in address") << get("/?key=" + key, "") << int(Access::GrantedByQuery);
        // %6B is the k of key, and the key's last digit is written as % followed by its character
        // code in hex. Both the parameter name and its value must therefore be decoded before they
        // are compared.
        QTest::newRow("key in address, percent-encoded")
            << get("/?a=1&%6Bey=" + key.left(31) + "%" + QByteArray::number(key.at(31), 16), "")
            << int(Access::GrantedByQuery);
        // Only the first key parameter counts. key=x refuses, even though a good key follows and a
        // good cookie is sent.
        QTest::newRow("first key parameter counts")
            << get("/?key=x&key=" + key, cookie) << int(Access::Refused);
        QTest::newRow("wrong key in address, good cookie")
            << get("/?key=" + key.left(31), cookie) << int(Access::Refused);
        QTest::newRow("key named in a longer parameter")
            << get("/?mykey=" + key, "") << int(Access::Refused);
        // Only the first Cookie header is read. The second one, which holds the good key, is
        // ignored.
        QTest::newRow("first Cookie header counts")
            << get("/", "Cookie: a=1\r\n" + cookie) << int(Access::Refused);
        QTest::newRow("the key in another header")
            << get("/", "X-Cookie: skelvane_key=" + key + "\r\n") << int(Access::Refused);
        // A request line with no target is refused, even with a good cookie.
        QTest::newRow("no request target")
            << QByteArray("GET\r\n" + cookie + "\r\n") << int(Access::Refused);
    }
    void accessFromARawHead()
    {
        QFETCH(QByteArray, head);
        QFETCH(int, access);
        // checkHeadAccess is given the whole head as one text and the expected key, and must reach
        // the same verdicts as the parsed-request checks above.
        QCOMPARE(int(checkHeadAccess(kKey, head.toStdString())), access);
    }

    void cookieStaysWithThisSiteAndAwayFromScripts()
    {
        const QString header = QString::fromStdString(keyCookieHeader(kKey));
        // The header is split on "; ", so the first part must be the name=value pair and each
        // attribute must appear as a whole part.
        const QStringList parts = header.split(QStringLiteral("; "));
        QCOMPARE(parts.first(), QStringLiteral("skelvane_key=") + QString::fromStdString(kKey));
        QVERIFY(parts.contains(QStringLiteral("HttpOnly")));
        QVERIFY(parts.contains(QStringLiteral("SameSite=Strict")));
        QVERIFY(parts.contains(QStringLiteral("Path=/")));
    }

    void settingsFromParamIni_data()
    {
        QTest::addColumn<QString>("ini");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("key");
        const QString key = QString::fromStdString(kKey);
        QTest::newRow("no section: off, defaults") << "[TILES]\r\nOffline=1\r\n"
                                                   << false << 35580 << "0.0.0.0"
                                                   << "";
        QTest::newRow("everything given")
            << "[WEB]\r\nEnabled=1\r\nPort=8081\r\nAddress=192.168.1.20\r\nKey=" + key + "\r\n"
            << true << 8081 << "192.168.1.20" << key;
        // Only "1" turns the web view on; "yes" leaves it off.
        QTest::newRow("enabled by 1 only") << "[WEB]\r\nEnabled=yes\r\n"
                                           << false << 35580 << "0.0.0.0"
                                           << "";
        // Port 0, 70000 and a non-number all give the default 35580.
        QTest::newRow("port zero") << "[WEB]\r\nPort=0\r\n"
                                   << false << 35580 << "0.0.0.0"
                                   << "";
        QTest::newRow("port too large") << "[WEB]\r\nPort=70000\r\n"
                                        << false << 35580 << "0.0.0.0"
                                        << "";
        QTest::newRow("port not a number") << "[WEB]\r\nPort=web\r\n"
                                           << false << 35580 << "0.0.0.0"
                                           << "";
        // A 31-digit key is read as no key at all, not as a weaker one.
        QTest::newRow("key too short: not trusted") << "[WEB]\r\nKey=" + key.left(31) + "\r\n"
                                                    << false << 35580 << "0.0.0.0"
                                                    << "";
        // A ';' would split the cookie's name=value pair, so a key holding one is dropped as a
        // whole.
        QTest::newRow("key with a character for a cookie's syntax")
            << "[WEB]\r\nKey=" + key + ";x\r\n"
            << false << 35580 << "0.0.0.0"
            << "";
        // Letters, digits, '-' and '_' are accepted, and a key longer than 32 characters is kept
        // whole. enabled stays false because Enabled is not given.
        QTest::newRow("key of letters, digits, - and _") << "[WEB]\r\nKey=Ab-_" + key + "\r\n"
                                                         << false << 35580 << "0.0.0.0"
                                                         << "Ab-_" + key;
    }
    void settingsFromParamIni()
    {
        QFETCH(QString, ini);
        QFETCH(bool, enabled);
        QFETCH(int, port);
        QFETCH(QString, address);
        QFETCH(QString, key);
        // Each row gets its own temporary directory, removed when dir goes out of scope at the end
        // of the row.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("param.ini"));
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The rows hold only ASCII, so toLatin1 writes them byte for byte, CRLF line ends
        // included.
        f.write(ini.toLatin1());
        f.close();
        const WebSettings s = readWebSettings(file);
        QCOMPARE(s.enabled, enabled);
        QCOMPARE(int(s.port), port);
        QCOMPARE(s.address, address);
        QCOMPARE(s.key, key);
    }

    void missingFileGivesDefaults()
    {
        // A path that cannot exist gives the same defaults as an ini without a [WEB] section.
        const WebSettings s = readWebSettings(QStringLiteral("/nonexistent/param.ini"));
        QVERIFY(!s.enabled);
        QCOMPARE(int(s.port), 35580);
        QVERIFY(s.key.isEmpty());
    }

    void newKeysAre128RandomBits()
    {
        QSet<QString> keys;
        QSet<QChar> digits;
        // Each of the 64 keys must be exactly 32 lowercase hex digits and must pass isUsableKey,
        // the check the settings reader applies.
        for (int i = 0; i < 64; ++i) {
            const QString key = makeAccessKey();
            QCOMPARE(key.size(), 32);
            QVERIFY(isUsableKey(key));
            for (const QChar c : key) {
                QVERIFY2(QStringLiteral("0123456789abcdef").contains(c), qPrintable(key));
                digits.insert(c);
            }
            keys.insert(key);
        }
        // No two of the 64 keys may be equal.
        QCOMPARE(keys.size(), 64);
        // 64 keys of 32 random digits use all sixteen of them.
        QCOMPARE(digits.size(), 16);
    }
};

QTEST_GUILESS_MAIN(TestWebAccess)
#include "tst_web_access.moc"
